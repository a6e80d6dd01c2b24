#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "base/toml_edit.h"
#include "base/toml_nesting.h"
#include "deep_toml_texts.h"

namespace {

using toml_edit::TableForm;

std::string crlf(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// A hand-edited file: comments, odd spacing, quoted keys, unknown keys, other tables.
const std::string FIXTURE =
    "# RustDesk settings\n"
    "rendezvous_server = 'hbbs.example:21116'   # trailing comment\n"
    "nat_type   =   1\n"
    "\n"
    "[options]\n"
    "  # kept as it is\n"
    "  custom-rendezvous-server=\"old.example\"  # set by hand\n"
    "direct-server = 'Y'\n"
    "\"quoted key\" = 'x'\n"
    "\n"
    "# the next table\n"
    "[other]\n"
    "key = \"other value\"\n";

std::string replace(std::string s, const std::string& from, const std::string& to) {
    auto at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) s.replace(at, from.size(), to);
    return s;
}

TEST(TomlEdit, EditsChangeOnlyTheirOwnBytesWithEitherLineEnd) {
    struct Case {
        const char* name;
        std::function<Result<std::string>(const std::string&)> edit;
        std::string expected;  // with LF line ends
    };
    const auto set = [](std::optional<std::string> t, std::string k, std::string v) {
        return [=](const std::string& doc) { return toml_edit::set_string(doc, t, k, v); };
    };
    const auto remove = [](std::optional<std::string> t, std::string k) {
        return [=](const std::string& doc) -> Result<std::string> {
            auto r = toml_edit::remove_key(doc, t, k, false);
            if (!r) return Failure{r.error()};
            return r->text;
        };
    };
    const Case cases[] = {
        {"replace a value in place", set("options", "custom-rendezvous-server", "new.example"),
         replace(FIXTURE, "=\"old.example\"", "=\"new.example\"")},
        {"replace a literal string", set("options", "direct-server", "N"),
         replace(FIXTURE, "direct-server = 'Y'", "direct-server = \"N\"")},
        {"add after the section's last key line", set("options", "relay-server", "r.example"),
         replace(FIXTURE, "\"quoted key\" = 'x'\n", "\"quoted key\" = 'x'\nrelay-server = \"r.example\"\n")},
        {"add a key that needs quoting", set("other", "a b", "v"),
         FIXTURE + "\"a b\" = \"v\"\n"},
        {"add a new table at the end", set("extra", "k", "v"), FIXTURE + "\n[extra]\nk = \"v\"\n"},
        {"add at the root after its last key", set(std::nullopt, "password", "p"),
         replace(FIXTURE, "nat_type   =   1\n", "nat_type   =   1\npassword = \"p\"\n")},
        {"replace at the root", set(std::nullopt, "nat_type", "2"), replace(FIXTURE, "=   1\n", "=   \"2\"\n")},
        {"remove a key with its line", remove("options", "direct-server"), replace(FIXTURE, "direct-server = 'Y'\n", "")},
        {"remove an indented key and its comment", remove("options", "custom-rendezvous-server"),
         replace(FIXTURE, "  custom-rendezvous-server=\"old.example\"  # set by hand\n", "")},
        {"remove a quoted key", remove("options", "quoted key"), replace(FIXTURE, "\"quoted key\" = 'x'\n", "")},
        {"remove at the root", remove(std::nullopt, "nat_type"), replace(FIXTURE, "nat_type   =   1\n", "")},
        {"remove a missing key", remove("options", "password"), FIXTURE},
        {"remove from a missing table", remove("nothing", "key"), FIXTURE},
        {"remove a whole sub-table", remove(std::nullopt, "other"), replace(FIXTURE, "[other]\nkey = \"other value\"\n", "")},
    };
    for (bool windows : {false, true}) {
        for (const auto& c : cases) {
            const std::string input = windows ? crlf(FIXTURE) : FIXTURE;
            auto out = c.edit(input);
            ASSERT_TRUE(out) << c.name << ": " << out.error();
            EXPECT_EQ(*out, windows ? crlf(c.expected) : c.expected) << c.name << (windows ? " (CRLF)" : "");
        }
    }
}

TEST(TomlEdit, InsertionPointsInSmallDocuments) {
    struct Case {
        std::string doc;
        std::optional<std::string> table;
        std::string expected;
    };
    const Case cases[] = {
        {"", "options", "[options]\nk = \"v\"\n"},
        {"", std::nullopt, "k = \"v\"\n"},
        {"a = 1", std::nullopt, "a = 1\nk = \"v\"\n"},
        {"a = 1", "options", "a = 1\n\n[options]\nk = \"v\"\n"},
        {"[options]", "options", "[options]\nk = \"v\"\n"},
        {"[options] # c\n\n[x]\n", "options", "[options] # c\nk = \"v\"\n\n[x]\n"},
        {"[options]\na = \"\"\"one\ntwo\"\"\"\n# end\n", "options", "[options]\na = \"\"\"one\ntwo\"\"\"\nk = \"v\"\n# end\n"},
        {"# head\n\n[t]\nx = 1\n", std::nullopt, "# head\n\nk = \"v\"\n[t]\nx = 1\n"},
        {"\xEF\xBB\xBF" "a = 1\n", std::nullopt, "\xEF\xBB\xBF" "a = 1\nk = \"v\"\n"},
        // [options.sub] alone makes "options" without a header of its own.
        {"[options.sub]\nx = 1\n", "options", "[options.sub]\nx = 1\n\n[options]\nk = \"v\"\n"},
        {"[options]\nk = \"\"\"multi\nline\"\"\" # c\n", "options", "[options]\nk = \"v\" # c\n"},
    };
    for (const auto& c : cases) {
        auto out = toml_edit::set_string(c.doc, c.table, "k", "v");
        ASSERT_TRUE(out) << c.doc << ": " << out.error();
        EXPECT_EQ(*out, c.expected) << c.doc;
    }
}

TEST(TomlEdit, InlineTablesAreEditedOnlyWhereAsked) {
    const std::string doc = "id = 'abc'\noptions = { a = \"1\", stop-service = \"Y\", b.c = 2 }  # inline\n[t]\nx = 1\n";
    EXPECT_EQ(*toml_edit::table_form(doc, "options"), TableForm::Inline);
    EXPECT_EQ(*toml_edit::get_string(doc, "options", "a"), "1");
    EXPECT_TRUE(*toml_edit::has_key(doc, "options", "stop-service"));

    auto untouched = toml_edit::remove_key(doc, "options", "stop-service", false);
    ASSERT_TRUE(untouched);
    EXPECT_FALSE(untouched->removed);
    EXPECT_EQ(untouched->text, doc);

    struct Case { std::string doc, key, expected; };
    const Case removals[] = {
        {doc, "stop-service", "id = 'abc'\noptions = { a = \"1\", b.c = 2 }  # inline\n[t]\nx = 1\n"},
        {doc, "a", "id = 'abc'\noptions = { stop-service = \"Y\", b.c = 2 }  # inline\n[t]\nx = 1\n"},
        {doc, "b", "id = 'abc'\noptions = { a = \"1\", stop-service = \"Y\" }  # inline\n[t]\nx = 1\n"},
        {"options = {stop-service=\"Y\"}\n", "stop-service", "options = {}\n"},
        {"options = { k.x = 1, k.y = 2, z = 3 }\n", "k", "options = { z = 3 }\n"},
    };
    for (const auto& c : removals) {
        auto r = toml_edit::remove_key(c.doc, "options", c.key, true);
        ASSERT_TRUE(r) << r.error();
        EXPECT_TRUE(r->removed) << c.doc;
        EXPECT_EQ(r->text, c.expected) << c.doc;
    }

    // Adding a key turns the inline table into a section that carries its entries.
    auto set = toml_edit::set_string(doc, "options", "k", "v");
    ASSERT_TRUE(set) << set.error();
    EXPECT_EQ(*set, "id = 'abc'\n[t]\nx = 1\n\n[options]\na = \"1\"\nstop-service = \"Y\"\nb.c = 2\nk = \"v\"\n");
    EXPECT_EQ(*toml_edit::table_form(*set, "options"), TableForm::Section);
}

TEST(TomlEdit, OtherFormsOfTheTableBecomeASection) {
    struct Case { std::string doc, expected; TableForm before; };
    const Case cases[] = {
        {"a = 1\noptions = \"text\"\nb = 2\n", "a = 1\nb = 2\n\n[options]\nk = \"v\"\n", TableForm::NotTable},
        {"options = [1, 2]\n", "[options]\nk = \"v\"\n", TableForm::NotTable},
        {"x = 1\n[[options]]\na = 1\n[options.sub]\n[[options]]\n[y]\nz = 1\n",
         "x = 1\n[y]\nz = 1\n\n[options]\nk = \"v\"\n", TableForm::NotTable},
        {"options.a = 'x'\nid = 1\noptions.\"b c\".d = 2\n", "id = 1\n\n[options]\na = 'x'\n\"b c\".d = 2\nk = \"v\"\n",
         TableForm::Dotted},
        {"[options]\nk = 1\n", "[options]\nk = \"v\"\n", TableForm::Section},
        {"[options]\nk.x = 1\nj = 2\n", "[options]\nj = 2\nk = \"v\"\n", TableForm::Section},
        {"[options]\n[options.k]\nx = 1\n[z]\n", "[options]\nk = \"v\"\n[z]\n", TableForm::Section},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(*toml_edit::table_form(c.doc, "options"), c.before) << c.doc;
        auto out = toml_edit::set_string(c.doc, "options", "k", "v");
        ASSERT_TRUE(out) << c.doc << ": " << out.error();
        EXPECT_EQ(*out, c.expected) << c.doc;
    }
    EXPECT_EQ(*toml_edit::table_form("a = 1\n", "options"), TableForm::Missing);
    EXPECT_EQ(*toml_edit::table_form("[options.sub]\n", "options"), TableForm::Implicit);
}

TEST(TomlEdit, StringsAreWrittenAsEscapedBasicStringsAndReadBack) {
    struct Case { std::string value, quoted; };
    const Case cases[] = {
        {"", "\"\""},
        {"plain", "\"plain\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"C:\\Windows\\", "\"C:\\\\Windows\\\\\""},
        {"tab\there\nline\r\b\f", "\"tab\\there\\nline\\r\\b\\f\""},
        {std::string("nul\0x\x1f\x7f", 7), "\"nul\\u0000x\\u001F\\u007F\""},
        {"李雷 ☃", "\"李雷 ☃\""},
        {"bad\xff", "\"bad\xEF\xBF\xBD\""},
        {"{\"name\":\"a\\\"b\",\"status\":1}", "\"{\\\"name\\\":\\\"a\\\\\\\"b\\\",\\\"status\\\":1}\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(toml_edit::basic_string(c.value), c.quoted);
        auto doc = toml_edit::set_string("# x\n", "options", "k", c.value);
        ASSERT_TRUE(doc) << doc.error();
        auto back = toml_edit::get_string(*doc, "options", "k");
        ASSERT_TRUE(back);
        if (c.value != "bad\xff") {
            EXPECT_EQ(**back, c.value);
        }
    }
}

TEST(TomlEdit, GetStringSeesOnlyTexts) {
    const std::string doc = "password = 'p'\nn = 5\n[options]\ns = \"t\"\ni = 3\n";
    EXPECT_EQ(*toml_edit::get_string(doc, std::nullopt, "password"), "p");
    EXPECT_EQ(*toml_edit::get_string(doc, std::nullopt, "n"), std::nullopt);
    EXPECT_EQ(*toml_edit::get_string(doc, "options", "s"), "t");
    EXPECT_EQ(*toml_edit::get_string(doc, "options", "i"), std::nullopt);
    EXPECT_EQ(*toml_edit::get_string(doc, "options", "missing"), std::nullopt);
    EXPECT_EQ(*toml_edit::get_string(doc, "password", "p"), std::nullopt);
    EXPECT_TRUE(*toml_edit::has_key(doc, "options", "i"));
    EXPECT_FALSE(*toml_edit::has_key(doc, "password", "p"));
    EXPECT_FALSE(*toml_edit::has_key(doc, std::nullopt, "s"));
}

TEST(TomlEdit, InvalidDocumentsGiveTheParsersErrorText) {
    for (const std::string doc : {"[options\nk = 1\n", "a = 1\na = 2\n", "k = \"\xff\"\n", "k = \n", "a = 1\rb = 2"}) {
        auto checked = toml_edit::check(doc);
        ASSERT_FALSE(checked) << doc;
        EXPECT_NE(checked.error().find("(line "), std::string::npos) << checked.error();
        EXPECT_EQ(toml_edit::set_string(doc, "options", "k", "v").error(), checked.error());
        EXPECT_EQ(toml_edit::remove_key(doc, "options", "k", true).error(), checked.error());
        EXPECT_EQ(toml_edit::get_string(doc, "options", "k").error(), checked.error());
        EXPECT_FALSE(toml_edit::has_key(doc, std::nullopt, "a"));
    }
}

}  // namespace

namespace {

TEST(TomlEdit, BooleansAreWrittenAsBooleansInPlaceOrAdded) {
    const std::string doc = "# display\r\nview_style = \"adaptive\"\r\nprivacy_mode = false\r\n\r\n[info]\r\nx = 1\r\n";
    auto set = toml_edit::set_bool(doc, std::nullopt, "privacy_mode", true);
    ASSERT_TRUE(set) << set.error();
    EXPECT_EQ(*set, "# display\r\nview_style = \"adaptive\"\r\nprivacy_mode = true\r\n\r\n[info]\r\nx = 1\r\n");
    auto added = toml_edit::set_bool("a = 'b'\n[t]\n", std::nullopt, "flag", false);
    ASSERT_TRUE(added) << added.error();
    EXPECT_EQ(*added, "a = 'b'\nflag = false\n[t]\n");
}

}  // namespace

namespace {

using namespace deep_toml;

// Documents nested deeper than RustDesk ever writes them are refused before the TOML library
// (which walks tables recursively) reads them, on Windows' 1 MiB stack too; everything up to
// the limit is read, and dots and brackets that are no nesting do not count.
TEST(TomlEdit, DeepDocumentsAreRefusedUnreadAndEverythingUpToTheLimitIsRead) {
    ASSERT_EQ(toml_nesting::MAX_DEPTH, 64u);
    struct Case {
        std::string what;
        std::string doc;
        std::size_t line;  // 0: the document is read
    };
    std::vector<Case> cases;
    const std::string head = "[options]\naccess_token = 'x'\n";
    for (const auto& f : deep_forms()) {
        for (std::size_t n : {100000u, 20000u, 65u}) cases.push_back({f.what + " " + std::to_string(n), head + f.text(n), 3});
        cases.push_back({f.what + " 64", f.text(64), 0});
    }
    const std::string q3 = "\"\"\"";
    cases.insert(cases.end(), {
        // Levels add up: the header's, the key's, an array of tables' own one.
        {"a header of 63 parts and a key of 1", "[" + dotted(63) + "]\nb = 1\n", 0},
        {"a header of 63 parts and a key of 2", "[" + dotted(63) + "]\nb = 1\nb.c = 1\n", 3},
        {"an array of tables of 62 parts and a key", "[[" + dotted(62) + "]]\nb = 1\n", 0},
        {"an array of tables of 63 parts and a key", "[[" + dotted(63) + "]]\n\nb = 1\n", 3},
        {"a dotted key of 63 parts in an inline table", "x = { " + dotted(63) + " = 1 }\n", 0},
        {"a dotted key of 64 parts in an inline table", "x = {y = 2,\t" + dotted(64) + " = 1 }\n", 1},
        {"inline tables in an array", "x = [ {a = 1}, " + inline_tables(63).substr(4) + "]\n", 0},
        {"inline tables in an array, one more", "x = [ {a = 1}, " + inline_tables(64).substr(4) + "]\n", 1},
        // Dots and brackets in strings, comments, keys in quotes, numbers and times.
        {"texts", "s = \"" + dotted(100000) + std::string(1000, '[') + "\\\"[[\"\nt = '" + dotted(1000) + "\\'\n", 0},
        {"multi-line texts",
         "m = " + q3 + "\n[" + dotted(1000) + "]\n" + R"(\""" more ""\" end""""")" + "\nl = '''\n[[" +
             dotted(1000) + "]]\n'''\n",
         0},
        {"comments", "# " + dotted(1000) + "\n[options] # [" + dotted(1000) + "]\nk = [ # [[[[\n 1, # " +
                         dotted(1000) + "\n]\n",
         0},
        {"a quoted key", "\"" + dotted(1000) + "\" = 1\n'" + dotted(1000) + ".b'.c = 2\n", 0},
        {"numbers and times", "f = [" + [] {
             std::string xs;
             for (int i = 0; i < 1000; ++i) xs += "1.5, ";
             return xs;
         }() + "2.5]\nd = 1979-05-27 07:32:00.999999-07:00\ne = 6.626e-34\n",
         0},
        {"a byte order mark", "\xEF\xBB\xBF[" + dotted(100000) + "]\n", 1},
    });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        on_windows_stack([&] {
            const auto checked = toml_edit::check(c.doc);
            if (c.line == 0) {
                EXPECT_TRUE(checked) << checked.error();
            } else {
                ASSERT_FALSE(checked);
                EXPECT_EQ(checked.error(), toml_nesting::too_deep_text(c.line));
                EXPECT_EQ(toml_edit::set_string(c.doc, "options", "k", "v").error(), checked.error());
                EXPECT_EQ(toml_edit::remove_key(c.doc, "options", "k", true).error(), checked.error());
                EXPECT_FALSE(toml_edit::has_key(c.doc, std::nullopt, "a"));
            }
        });
    }
    EXPECT_EQ(toml_nesting::too_deep_text(3), "keys and values nested more than 64 levels deep (line 3)");
}

}  // namespace
