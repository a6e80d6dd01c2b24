#include "base/toml_edit.h"

#include <algorithm>
#include <map>
#include <sstream>
#include <vector>

#include <toml++/toml.h>

#include "base/text.h"
#include "base/toml_nesting.h"

namespace toml_edit {

namespace {

using TableName = std::optional<std::string_view>;
using Path = std::vector<std::string>;

// Byte offsets into the document text, end exclusive.
struct Span {
    std::size_t begin = 0;
    std::size_t end = 0;
};

// One [header] or [[header]] line of the document.
struct Header {
    std::size_t begin = 0;  // the opening bracket
    std::size_t end = 0;    // just past the closing bracket(s)
    Path path;
    bool array = false;
};

// A value reached from a table through dotted keys, with its key path from that table.
struct Leaf {
    Path path;
    Span value;
};

std::string error_text(const toml::parse_error& e) {
    return std::string(e.description()) + " (line " + std::to_string(e.source().begin.line) + ", column " +
           std::to_string(e.source().begin.column) + ")";
}

std::string canonical(const toml::table& t) {
    std::ostringstream out;
    out << toml::json_formatter{t};
    return out.str();
}

bool is_bare_key(std::string_view k) {
    if (k.empty()) return false;
    return std::all_of(k.begin(), k.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
}

std::string key_text(std::string_view k) { return is_bare_key(k) ? std::string(k) : basic_string(k); }

std::string dotted_key(const Path& path) {
    std::string out;
    for (const auto& k : path) {
        if (!out.empty()) out += '.';
        out += key_text(k);
    }
    return out;
}

std::string splice(std::string_view text, Span cut, std::string_view replacement) {
    std::string out;
    out.reserve(text.size() + replacement.size());
    out.append(text.substr(0, cut.begin));
    out.append(replacement);
    out.append(text.substr(cut.end));
    return out;
}

// A parsed document together with the map from toml++'s line/column positions (columns
// count code points) to byte offsets, and the list of its table headers.
class Doc {
public:
    static Result<Doc> parse(std::string text) {
        // Every document passes here before the library parses it: one nested too deep
        // for the library's recursion (and the walks below) is refused unread.
        if (auto line = toml_nesting::first_too_deep_line(text, toml_nesting::MAX_DEPTH))
            return Failure{toml_nesting::too_deep_text(*line)};
        Doc d;
        d.text = std::move(text);
        try {
            d.root = toml::parse(std::string_view(d.text));
        } catch (const toml::parse_error& e) {
            return Failure{error_text(e)};
        }
        if (d.text.size() >= 3 && d.text.compare(0, 3, "\xEF\xBB\xBF") == 0) d.bom = 3;
        d.line_starts.push_back(d.bom);
        for (std::size_t i = d.bom; i < d.text.size(); ++i)
            if (d.text[i] == '\n') d.line_starts.push_back(i + 1);
        std::map<std::size_t, std::size_t> found;
        for (const auto& [k, v] : d.root) d.find_headers(v, found);
        for (const auto& [b, e] : found) {
            Header h{b, e, {}, false};
            d.read_header_path(h);
            d.headers.push_back(std::move(h));
        }
        return d;
    }

    std::string text;
    toml::table root;

    std::size_t offset(const toml::source_position& p) const {
        if (p.line == 0 || p.line > line_starts.size()) return text.size();
        std::size_t o = line_starts[p.line - 1];
        for (toml::source_index col = 1; col < p.column && o < text.size(); ++col) {
            ++o;
            while (o < text.size() && (static_cast<unsigned char>(text[o]) & 0xC0) == 0x80) ++o;
        }
        return o;
    }

    Span span(const toml::node& n) const { return {offset(n.source().begin), offset(n.source().end)}; }

    char first_char(const toml::node& n) const {
        const std::size_t o = offset(n.source().begin);
        return o < text.size() ? text[o] : '\0';
    }

    // A table made by dotted keys: not inline and not opened by a header.
    bool is_dotted(const toml::table& t) const { return !t.is_inline() && first_char(t) != '['; }

    static bool is_header_array(const toml::array& a) {
        return !a.empty() && a.is_array_of_tables() && !a.front().as_table()->is_inline();
    }

    // A table opened by a header (its own or one below it), or an array of tables.
    bool is_header_node(const toml::node& n) const {
        if (auto t = n.as_table()) return !t->is_inline() && first_char(*t) == '[';
        if (auto a = n.as_array()) return is_header_array(*a);
        return false;
    }

    // The start of the line holding `off`.
    std::size_t line_start(std::size_t off) const {
        std::size_t i = std::min(off, text.size());
        while (i > bom && text[i - 1] != '\n') --i;
        return i;
    }

    // Just past the line end of the line holding `off`; the text's end when there is none.
    std::size_t line_after(std::size_t off) const {
        const auto p = text.find('\n', off);
        return p == std::string::npos ? text.size() : p + 1;
    }

    std::string eol() const {
        const auto p = text.find('\n');
        return (p != std::string::npos && p > 0 && text[p - 1] == '\r') ? "\r\n" : "\n";
    }

    const std::vector<Header>& header_list() const { return headers; }

    const Header* header_at(std::size_t begin) const {
        for (const auto& h : headers)
            if (h.begin == begin) return &h;
        return nullptr;
    }

    // Where the section under `h` ends: the start of the next header's line.
    std::size_t section_end(const Header& h) const {
        for (const auto& other : headers)
            if (other.begin > h.begin) return line_start(other.begin);
        return text.size();
    }

    std::size_t root_end() const { return headers.empty() ? text.size() : line_start(headers.front().begin); }

    // The end of the last value that starts inside [from, to).
    std::optional<std::size_t> last_value_end(std::size_t from, std::size_t to) const {
        std::optional<std::size_t> last;
        all_values(root, [&](Span s) {
            if (s.begin >= from && s.begin < to && (!last || s.end > *last)) last = s.end;
        });
        return last;
    }

    // The values under `t` reached through dotted keys only, in text order.
    std::vector<Leaf> dotted_leaves(const toml::table& t) const {
        std::vector<Leaf> out;
        Path prefix;
        collect_dotted(t, prefix, out);
        std::sort(out.begin(), out.end(), [](const Leaf& a, const Leaf& b) { return a.value.begin < b.value.begin; });
        return out;
    }

    TableForm form(std::string_view name) const {
        const toml::node* n = root.get(name);
        if (!n) return TableForm::Missing;
        const toml::table* t = n->as_table();
        if (!t) return TableForm::NotTable;
        if (t->is_inline()) return TableForm::Inline;
        if (first_char(*t) != '[') return TableForm::Dotted;
        const Header* h = header_at(offset(t->source().begin));
        return (h && !h->array && h->path == Path{std::string(name)}) ? TableForm::Section : TableForm::Implicit;
    }

    const toml::table* container(TableName table) const {
        if (!table) return &root;
        const toml::node* n = root.get(*table);
        return n ? n->as_table() : nullptr;
    }

private:
    std::size_t bom = 0;
    std::vector<std::size_t> line_starts;
    std::vector<Header> headers;

    void find_headers(const toml::node& n, std::map<std::size_t, std::size_t>& found) const {
        if (auto t = n.as_table()) {
            if (t->is_inline()) return;
            if (first_char(*t) == '[') found.emplace(offset(t->source().begin), offset(t->source().end));
            for (const auto& [k, v] : *t) find_headers(v, found);
        } else if (auto a = n.as_array(); a && is_header_array(*a)) {
            for (const auto& v : *a) find_headers(v, found);
        }
    }

    // A header's key path, read by parsing the header text on its own.
    void read_header_path(Header& h) const {
        try {
            const toml::table mini = toml::parse(std::string_view(text).substr(h.begin, h.end - h.begin));
            const toml::table* t = &mini;
            while (t && t->size() == 1) {
                const auto first = t->begin();  // the entry refers into the iterator
                const auto& [k, v] = *first;
                h.path.emplace_back(k.str());
                if (auto a = v.as_array()) {
                    h.array = true;
                    t = a->empty() ? nullptr : a->front().as_table();
                } else {
                    t = v.as_table();
                }
            }
        } catch (const toml::parse_error&) {
            // Cannot happen for a header the document itself parsed; leave the path empty.
        }
    }

    template <class F>
    void all_values(const toml::node& n, F&& f) const {
        if (auto t = n.as_table(); t && !t->is_inline()) {
            for (const auto& [k, v] : *t) all_values(v, f);
        } else if (auto a = n.as_array(); a && is_header_array(*a)) {
            for (const auto& v : *a) all_values(v, f);
        } else {
            f(span(n));
        }
    }

    void collect_dotted(const toml::table& t, Path& prefix, std::vector<Leaf>& out) const {
        for (const auto& [k, v] : t) {
            prefix.emplace_back(k.str());
            if (auto c = v.as_table(); c && is_dotted(*c)) collect_dotted(*c, prefix, out);
            else if (!is_header_node(v)) out.push_back({prefix, span(v)});
            prefix.pop_back();
        }
    }
};

// Parses an edited text and checks that it holds exactly the intended document.
Result<Doc> verify(std::string text, const toml::table& expected) {
    auto d = Doc::parse(std::move(text));
    if (!d) return Failure{"the edited TOML document does not parse: " + d.error()};
    if (canonical(d->root) != canonical(expected)) return Failure{"the edited TOML document does not hold the intended values"};
    return d;
}

// The text without the given byte ranges (which may overlap).
std::string cut_all(const std::string& text, std::vector<Span> cuts) {
    std::sort(cuts.begin(), cuts.end(), [](Span a, Span b) { return a.begin < b.begin; });
    std::string out;
    std::size_t at = 0;
    for (const auto& c : cuts) {
        if (c.begin > at) out.append(text, at, c.begin - at);
        at = std::max(at, c.end);
    }
    if (at < text.size()) out.append(text, at, std::string::npos);
    return out;
}

// The text without the whole lines of the given spans.
std::string cut_lines(const Doc& d, std::vector<Span> spans) {
    std::vector<Span> cuts;
    for (const auto& s : spans) cuts.push_back({d.line_start(s.begin), d.line_after(s.end)});
    return cut_all(d.text, std::move(cuts));
}

// The text without one entry of the inline table `inl`, and without one separator.
std::string cut_inline_entry(const Doc& d, const toml::table& inl, Span value) {
    const auto leaves = d.dotted_leaves(inl);
    const std::size_t open = d.offset(inl.source().begin);
    const std::size_t close = d.offset(inl.source().end) - 1;
    const auto skip_space = [&](std::size_t p) {
        while (p < close && (d.text[p] == ' ' || d.text[p] == '\t' || d.text[p] == '\r' || d.text[p] == '\n')) ++p;
        return p;
    };
    const auto entry_start = [&](std::size_t j) {
        if (j == 0) return skip_space(open + 1);
        std::size_t p = skip_space(leaves[j - 1].value.end);
        if (p < close && d.text[p] == ',') ++p;
        return skip_space(p);
    };
    std::size_t j = 0;
    while (j < leaves.size() && leaves[j].value.begin != value.begin) ++j;
    if (j == leaves.size()) return d.text;
    Span cut;
    if (leaves.size() == 1) cut = {open + 1, close};
    else if (j + 1 < leaves.size()) cut = {entry_start(j), entry_start(j + 1)};
    else cut = {leaves[j - 1].value.end, leaves[j].value.end};
    return splice(d.text, cut, "");
}

// The text without every section whose header path starts with `prefix`.
std::string cut_sections(const Doc& d, const Path& prefix) {
    std::vector<Span> cuts;
    for (const auto& h : d.header_list()) {
        if (h.path.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), h.path.begin()))
            cuts.push_back({d.line_start(h.begin), d.section_end(h)});
    }
    return cut_all(d.text, std::move(cuts));
}

std::string append_section(std::string text, const std::string& eol, std::string_view table, std::string_view body) {
    if (!text.empty()) {
        if (text.back() != '\n') text += eol;
        text += eol;
    }
    text += "[" + key_text(table) + "]" + eol;
    text += body;
    return text;
}

Result<Removal> remove_from(Doc d, TableName table, std::string_view key, bool inline_too) {
    toml::table expected = d.root;
    bool removed = false;
    for (;;) {
        const toml::table* c = d.container(table);
        if (!c || (c->is_inline() && !inline_too)) break;
        const toml::node* n = c->get(key);
        if (!n) break;
        const bool in_inline = c->is_inline();
        std::string next;
        if (d.is_header_node(*n)) {
            Path prefix;
            if (table) prefix.emplace_back(*table);
            prefix.emplace_back(key);
            next = cut_sections(d, prefix);
        } else {
            Span target = d.span(*n);
            if (auto t = n->as_table(); t && d.is_dotted(*t)) {
                const auto leaves = d.dotted_leaves(*t);
                if (leaves.empty()) break;
                target = leaves.front().value;
            }
            next = in_inline ? cut_inline_entry(d, *c, target) : cut_lines(d, {target});
        }
        if (next == d.text) break;
        auto re = Doc::parse(std::move(next));
        if (!re) return Failure{"the edited TOML document does not parse: " + re.error()};
        d = std::move(*re);
        removed = true;
    }
    if (removed) {
        toml::table* c = table ? expected.get(*table)->as_table() : &expected;
        c->erase(key);
        auto checked = verify(d.text, expected);
        if (!checked) return Failure{checked.error()};
    }
    return Removal{std::move(d.text), removed};
}

}  // namespace

Status check(std::string_view doc) {
    auto d = Doc::parse(std::string(doc));
    if (!d) return Failure{d.error()};
    return ok_status();
}

Result<TableForm> table_form(std::string_view doc, std::string_view table) {
    auto d = Doc::parse(std::string(doc));
    if (!d) return Failure{d.error()};
    return d->form(table);
}

Result<std::optional<std::string>> get_string(std::string_view doc, TableName table, std::string_view key) {
    auto d = Doc::parse(std::string(doc));
    if (!d) return Failure{d.error()};
    std::optional<std::string> value;
    if (const toml::table* c = d->container(table)) {
        if (const toml::node* n = c->get(key); n && n->is_string()) value = n->as_string()->get();
    }
    return value;
}

Result<bool> has_key(std::string_view doc, TableName table, std::string_view key) {
    auto d = Doc::parse(std::string(doc));
    if (!d) return Failure{d.error()};
    const toml::table* c = d->container(table);
    return c != nullptr && c->contains(key);
}

Result<Removal> remove_key(std::string_view doc, TableName table, std::string_view key, bool inline_too) {
    auto d = Doc::parse(std::string(doc));
    if (!d) return Failure{d.error()};
    return remove_from(std::move(*d), table, key, inline_too);
}

Result<std::string> make_section(std::string_view doc, std::string_view table) {
    auto parsed = Doc::parse(std::string(doc));
    if (!parsed) return Failure{parsed.error()};
    Doc& d = *parsed;
    switch (d.form(table)) {
        case TableForm::Missing:
        case TableForm::Section:
        case TableForm::Implicit:
            return std::move(d.text);
        case TableForm::NotTable: {
            auto r = remove_from(std::move(d), std::nullopt, table, false);
            if (!r) return Failure{r.error()};
            return std::move(r->text);
        }
        case TableForm::Inline:
        case TableForm::Dotted:
            break;
    }
    // Carry every entry over as a line of the new section, value text unchanged.
    const toml::table& t = *d.root.get(table)->as_table();
    const std::string eol = d.eol();
    std::string body;
    std::vector<Span> lines;
    for (const auto& leaf : d.dotted_leaves(t)) {
        body += dotted_key(leaf.path) + " = " + d.text.substr(leaf.value.begin, leaf.value.end - leaf.value.begin) + eol;
        lines.push_back(leaf.value);
    }
    if (t.is_inline()) lines = {d.span(t)};
    auto checked = verify(append_section(cut_lines(d, lines), eol, table, body), d.root);
    if (!checked) return Failure{checked.error()};
    return std::move(checked->text);
}

namespace {

// Sets `key` to a plain value: `value` as the parser reads it, `value_text` as it is written.
template <class Value>
Result<std::string> set_plain_value(std::string_view doc, TableName table, std::string_view key, Value value,
                                    const std::string& value_text) {
    std::string base(doc);
    if (table) {
        auto sectioned = make_section(doc, *table);
        if (!sectioned) return Failure{sectioned.error()};
        base = std::move(*sectioned);
    }
    auto parsed = Doc::parse(std::move(base));
    if (!parsed) return Failure{parsed.error()};

    toml::table expected = parsed->root;
    {
        toml::table* c = &expected;
        if (table) {
            if (!expected.contains(*table)) expected.insert(*table, toml::table{});
            c = expected.get(*table)->as_table();
        }
        c->insert_or_assign(key, std::move(value));
    }

    const std::string& quoted = value_text;
    // A plain value already there: replace its bytes.
    if (const toml::table* c = parsed->container(table)) {
        const toml::node* n = c->get(key);
        const bool dotted = n && n->as_table() && parsed->is_dotted(*n->as_table());
        if (n && !dotted && !parsed->is_header_node(*n)) {
            auto checked = verify(splice(parsed->text, parsed->span(*n), quoted), expected);
            if (!checked) return Failure{checked.error()};
            return std::move(checked->text);
        }
        if (n) {
            auto r = remove_from(std::move(*parsed), table, key, false);
            if (!r) return Failure{r.error()};
            parsed = Doc::parse(std::move(r->text));
            if (!parsed) return Failure{parsed.error()};
        }
    }

    const Doc& d = *parsed;
    const std::string eol = d.eol();
    const std::string line = key_text(key) + " = " + quoted + eol;
    std::optional<std::size_t> at;  // insertion point for the new line
    if (!table) {
        const std::size_t end = d.root_end();
        if (auto last = d.last_value_end(0, end)) at = d.line_after(*last);
        else at = end;
    } else if (d.form(*table) == TableForm::Section) {
        const toml::table* t = d.container(table);
        const std::size_t header = d.offset(t->source().begin);
        const Header* h = d.header_at(header);
        const std::size_t body = d.line_after(h->end);
        if (auto last = d.last_value_end(body, d.section_end(*h))) at = d.line_after(*last);
        else at = body;
    }

    std::string out;
    if (at) {
        const bool needs_break = *at == d.text.size() && !d.text.empty() && d.text.back() != '\n';
        out = splice(d.text, {*at, *at}, (needs_break ? eol : std::string()) + line);
    } else {
        out = append_section(d.text, eol, *table, line);
    }
    auto checked = verify(std::move(out), expected);
    if (!checked) return Failure{checked.error()};
    return std::move(checked->text);
}

}  // namespace

Result<std::string> set_string(std::string_view doc, TableName table, std::string_view key, std::string_view value) {
    return set_plain_value(doc, table, key, text::utf8_lossy(value), basic_string(value));
}

Result<std::string> set_bool(std::string_view doc, TableName table, std::string_view key, bool value) {
    return set_plain_value(doc, table, key, value, value ? "true" : "false");
}

std::string basic_string(std::string_view value) {
    const std::string s = text::utf8_lossy(value);
    std::string out = "\"";
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    static const char hex[] = "0123456789ABCDEF";
                    out += "\\u00";
                    out += hex[c >> 4];
                    out += hex[c & 0xF];
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
    return out;
}

}  // namespace toml_edit
