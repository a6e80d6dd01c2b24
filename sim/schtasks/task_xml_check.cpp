// Task Scheduler's checks of a task definition, as schtasks /Create /XML reports them.
//
// The XML is read with expat (namespaces on, no document type declarations) into a small
// tree, which is then held against the task schema (versions 1.2 to 1.4): which elements may
// stand where, which are required, how often each may appear, and the type of every value.
// A refusal names the error in Task Scheduler's words and the place as schtasks prints it:
// "(line,column):Element:value". Which column Windows names for each kind of error is
// partly a guess (sim/README.md).
#include "task_xml_check.h"

#include <expat.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <map>
#include <memory>
#include <regex>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace task_xml {

namespace {

// Compared as a whole string with the root's and each checked child's namespace name, so a prefix
// in the document makes no difference but any change in the URI does.
constexpr std::string_view kNamespace = "http://schemas.microsoft.com/windows/2004/02/mit/task";

const std::string kMalformed = "The task XML is malformed.";
// Covers several cases in check: an unknown attribute or element, an element inside a plain value,
// stray text between elements, and a principal's second identity.
const std::string kUnexpectedNode = "The task XML contains an unexpected node.";
const std::string kWrongNamespace = "The task XML contains an element or attribute from an unexpected namespace.";
const std::string kBadValue = "The task XML contains a value which is incorrectly formatted or out of range.";
const std::string kMissing = "The task XML is missing a required element or attribute.";
const std::string kTooMany = "The task XML contains too many nodes of the same type.";

// ---- bytes to text ---------------------------------------------------------------------------

void append_utf8(std::string& out, std::uint32_t cp) {
    // Picks the shortest UTF-8 form for the code point. Each byte after the first carries six
    // bits, so U+20AC takes the three-byte branch and becomes E2 82 AC: 0x20AC >> 12 is 2, the
    // middle six bits are 0x02 and the low six are 0x2C.
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// UTF-16 code units (from `at` on) as UTF-8; nullopt for an odd byte count or a lone surrogate.
std::optional<std::string> utf16_to_utf8(const std::string& bytes, std::size_t at, bool little_endian) {
    // With an even count from here on, unit(i) can read two bytes for every i the loop reaches.
    if ((bytes.size() - at) % 2 != 0) return std::nullopt;
    // Joins two bytes into one code unit. The casts to unsigned char matter where char is signed:
    // a byte of 0x80 or more would otherwise turn negative and spoil the high bits.
    auto unit = [&](std::size_t i) {
        auto lo = static_cast<unsigned char>(bytes[i + (little_endian ? 0 : 1)]);
        auto hi = static_cast<unsigned char>(bytes[i + (little_endian ? 1 : 0)]);
        return static_cast<std::uint32_t>(lo | (hi << 8));
    };
    std::string out;
    for (std::size_t i = at; i < bytes.size(); i += 2) {
        std::uint32_t u = unit(i);
        if (u >= 0xD800 && u <= 0xDBFF) {
            // A high surrogate as the last unit has no partner to read, so this test must come
            // before unit(i + 2).
            if (i + 2 >= bytes.size()) return std::nullopt;
            std::uint32_t low = unit(i + 2);
            if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
            // Each half of the pair gives ten bits above 0x10000. For D83D DE00 that is 0x10000 +
            // (0x3D << 10) + 0x200 = 0x1F600. The extra step of i then skips the low half, which
            // would otherwise be taken for a lone surrogate.
            u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
            i += 2;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            return std::nullopt;
        }
        append_utf8(out, u);
    }
    return out;
}

// Knows the same two byte order marks as decoded_text. The two must agree, because
// definition_error uses this to decide which declared encoding suits text that decoded_text has
// already converted.
bool utf16_marked(const std::string& bytes) {
    return bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF");
}

// Changes ASCII letters only and ignores the locale, so the bytes of multi-byte UTF-8 characters
// pass through untouched.
std::string lower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

// The XML declaration (up to "?>") and its encoding="..." value, when there are both.
std::optional<std::pair<std::string, std::string>> declared_encoding(const std::string& text) {
    // The declaration counts only at the very first byte, which is why decoded_text takes the byte
    // order mark off beforehand. An absent or incomplete one gives nullopt, and definition_error
    // then skips the encoding check and leaves the text to the parser.
    if (!text.starts_with("<?xml")) return std::nullopt;
    const auto close = text.find("?>");
    if (close == std::string::npos) return std::nullopt;
    const std::string decl = text.substr(0, close + 2);
    auto at = decl.find("encoding");
    if (at == std::string::npos) return std::nullopt;
    at = decl.find_first_of("\"'", at);
    if (at == std::string::npos) return std::nullopt;
    // The value ends at the same kind of quote that opened it, so both encoding="UTF-8" and
    // encoding='UTF-8' yield "utf-8".
    auto end = decl.find(decl[at], at + 1);
    if (end == std::string::npos) return std::nullopt;
    return std::make_pair(decl, lower(decl.substr(at + 1, end - at - 1)));
}

// ---- the tree --------------------------------------------------------------------------------

struct Place {
    // Lines and columns both count from 1, as the printed form "(1,1)" for the start of the text
    // shows.
    long line = 1;
    long column = 1;
};

// An element owns its children through unique_ptr, so its address stays the same while the
// parent's vector grows. Builder::open relies on that, as it keeps plain pointers into the tree
// during the parse.
struct Element {
    std::string ns;    // namespace name, empty for none
    std::string name;  // local name
    std::vector<std::pair<std::string, std::string>> attributes;  // "uri|local" or "local", value
    std::string text;  // the character data directly inside
    std::vector<std::unique_ptr<Element>> children;
    Place start;  // its start tag's "<"
    Place end;    // its end tag's "<"
};

// The first error found, with the name and value to print beside it. Either may be empty; render
// still writes both colons.
struct Refusal {
    std::string message;
    Place place;
    std::string node;
    std::string value;
};

// Puts the place on a second line, for example "(3,7):Priority:11" after the message and a CRLF.
// No line end follows, since the caller's error() adds one after its "ERROR: " prefix.
std::string render(const Refusal& r) {
    return r.message + "\r\n(" + std::to_string(r.place.line) + "," + std::to_string(r.place.column) + "):" + r.node +
           ":" + r.value;
}

// The state shared by the expat callbacks, handed to them as user data. The open vector is the
// path from the root to the innermost element not yet closed: on_start pushes, on_end pops, and
// on_text writes to its last entry.
struct Builder {
    XML_Parser parser = nullptr;
    std::unique_ptr<Element> root;
    std::vector<Element*> open;
    bool doctype = false;

    // The place of the event expat is handling, or of the error once parsing has failed. Expat
    // counts lines from 1 but columns from 0, hence the + 1. It asks the parser, so it may not be
    // called after XML_ParserFree.
    Place here() const {
        return {static_cast<long>(XML_GetCurrentLineNumber(parser)),
                static_cast<long>(XML_GetCurrentColumnNumber(parser)) + 1};
    }
};

// Expat joins namespace and local name with the '|' that parse passes to XML_ParserCreateNS.
// Without a bar the element has no namespace, or the parser was created with namespaces off, and
// the whole name is the local one.
std::pair<std::string, std::string> split_name(const XML_Char* qualified) {
    std::string_view name(qualified);
    auto bar = name.find('|');
    if (bar == std::string_view::npos) return {"", std::string(name)};
    return {std::string(name.substr(0, bar)), std::string(name.substr(bar + 1))};
}

void XMLCALL on_start(void* data, const XML_Char* name, const XML_Char** attributes) {
    auto* b = static_cast<Builder*>(data);
    auto element = std::make_unique<Element>();
    std::tie(element->ns, element->name) = split_name(name);
    // Expat passes names and values alternately in one array that ends with a null pointer, so the
    // loop takes two entries at a time. With namespaces on, xmlns declarations are not among them,
    // and check therefore never sees the root's xmlns as an unknown attribute.
    for (int i = 0; attributes[i] != nullptr; i += 2) element->attributes.emplace_back(attributes[i], attributes[i + 1]);
    element->start = b->here();
    // Taken before the unique_ptr is moved into the tree, because element is empty afterwards.
    Element* raw = element.get();
    if (b->open.empty()) b->root = std::move(element);
    else b->open.back()->children.push_back(std::move(element));
    b->open.push_back(raw);
}

void XMLCALL on_end(void* data, const XML_Char*) {
    auto* b = static_cast<Builder*>(data);
    b->open.back()->end = b->here();
    b->open.pop_back();
}

void XMLCALL on_text(void* data, const XML_Char* text, int length) {
    auto* b = static_cast<Builder*>(data);
    // Expat may deliver one run of text in several calls, for instance around line breaks and
    // entities, so the pieces are appended and not assigned.
    if (!b->open.empty()) b->open.back()->text.append(text, static_cast<std::size_t>(length));
}

// Task Scheduler's reader takes no document type declaration (and so no entities of its own).
void XMLCALL on_doctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    auto* b = static_cast<Builder*>(data);
    b->doctype = true;
    // XML_FALSE makes the stop final: XML_Parse then returns an error. The flag set above lets
    // parse refuse the text on its own account as well.
    XML_StopParser(b->parser, XML_FALSE);
}

// Parses UTF-8 text into a tree; a refusal for text that is not well-formed. With namespaces
// off, element names come as written (prefix included), which the event query needs.
std::variant<std::unique_ptr<Element>, Refusal> parse(const std::string& text, bool namespaces) {
    Builder b;
    // Naming UTF-8 here overrides the encoding in the XML declaration. That is needed because a
    // UTF-16 file has been converted by now but still declares utf-16. The '|' is the separator
    // that split_name and check look for.
    b.parser = namespaces ? XML_ParserCreateNS("UTF-8", '|') : XML_ParserCreate("UTF-8");
    XML_SetUserData(b.parser, &b);
    XML_SetElementHandler(b.parser, on_start, on_end);
    XML_SetCharacterDataHandler(b.parser, on_text);
    XML_SetStartDoctypeDeclHandler(b.parser, on_doctype);
    const bool ok = XML_Parse(b.parser, text.data(), static_cast<int>(text.size()), XML_TRUE) == XML_STATUS_OK;
    // Built before the result is known, because the position must be read while the parser still
    // exists. On success it is simply dropped.
    Refusal refusal{kMalformed, b.here(), "", ""};
    // After an error the elements not yet closed are still in open, so the innermost one is named:
    // for "<Task><Actions></Task>" that is Actions. With none open, the fixed text stands in the
    // value's place.
    if (!b.open.empty()) refusal.node = b.open.back()->name;
    else refusal.value = "ERROR: incorrect document syntax";
    XML_ParserFree(b.parser);
    // Testing the root here guarantees that a returned tree is never null, which event_query and
    // definition_error rely on when they dereference it.
    if (!ok || b.doctype || !b.root) return refusal;
    return std::move(b.root);
}

// ---- value types -----------------------------------------------------------------------------

std::string collapsed(const std::string& text) {
    // Trims white space at both ends and leaves inner white space alone: " PT5M\n" becomes "PT5M".
    // Text of nothing but white space gives an empty string, and the early return keeps npos out
    // of the arithmetic below.
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

bool matches(const std::string& text, const char* pattern) {
    // regex_match must cover the whole trimmed text, so the patterns need no anchors.
    return std::regex_match(collapsed(text), std::regex(pattern));
}

bool number_in(const std::string& text, unsigned long low, unsigned long high) {
    const std::string t = collapsed(text);
    // Digits only, so signs and decimal points are refused, while leading zeros pass. The limit of
    // nine digits keeps std::stoul from overflowing and throwing on long input.
    if (t.empty() || t.size() > 9 || t.find_first_not_of("0123456789") != std::string::npos) return false;
    const unsigned long n = std::stoul(t);
    return n >= low && n <= high;
}

// The returned function holds its own copy of the words, so it can live on in the schema table
// after this call. The comparison is exact in case: "Parallel" matches, "parallel" does not.
std::function<bool(const std::string&)> one_of(std::vector<std::string> words) {
    return [words](const std::string& text) {
        const std::string t = collapsed(text);
        for (const auto& w : words) {
            if (t == w) return true;
        }
        return false;
    };
}

bool any_text(const std::string&) { return true; }
bool non_empty(const std::string& text) { return !collapsed(text).empty(); }
bool boolean(const std::string& text) { return one_of({"true", "false", "1", "0"})(text); }
// xs:duration: P, then years, months, days, and after T hours, minutes, seconds; at least one
// part, and at least one after a T.
bool duration(const std::string& text) {
    // The lookaheads enforce the "at least one part" rules, since every part is optional by
    // itself. "P1DT12H" and "PT0.5S" pass; "P" and "PT" fail the first lookahead, "P1DT" fails the
    // second, and "PT5" fails for want of a unit. M means months before the T and minutes after
    // it.
    return matches(text, R"(-?P(?=\d|T\d)(\d+Y)?(\d+M)?(\d+D)?(T(?=\d)(\d+H)?(\d+M)?(\d+(\.\d+)?S)?)?)");
}
bool date_time(const std::string& text) {
    // The seconds are required; the fraction and the zone are optional. A date without a time is
    // refused.
    return matches(text, R"(-?\d{4,}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d+)?(Z|[+-]\d{2}:\d{2})?)");
}
bool unsigned_byte(const std::string& text) { return number_in(text, 0, 255); }
bool priority(const std::string& text) { return number_in(text, 0, 10); }
bool version(const std::string& text) { return matches(text, R"(1\.[0-6])"); }
bool guid(const std::string& text) {
    return matches(text, R"(\{?[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\}?)");
}
// An event trigger's subscription is an event query: an XML text (escaped inside the task's
// XML) whose root is <QueryList>.
bool event_query(const std::string& text) {
    // Expat has already turned the escapes in the task's XML into plain characters, so the value
    // can be parsed as a document of its own. Trimming comes first because an XML declaration may
    // not follow white space. Only well-formedness and the root's name are tested, and a prefixed
    // root does not match.
    auto parsed = parse(collapsed(text), false);
    auto* root = std::get_if<std::unique_ptr<Element>>(&parsed);
    return root != nullptr && (*root)->name == "QueryList";
}

// ---- the schema ------------------------------------------------------------------------------

enum class Kind { Complex, Text, Any };

// One permitted child of a Complex type. The type is a key of the table in types(); check looks it
// up with at(), so a misspelt key throws std::out_of_range as soon as a document contains that
// element. Without further values a child is optional and may appear once.
struct ChildRule {
    std::string name;
    std::string type;
    bool required = false;
    std::size_t most = 1;
};

// The kind decides which fields count: Complex uses children, Text uses valid, and Any uses
// neither. The attributes list applies to all three kinds.
struct TypeRule {
    Kind kind = Kind::Complex;
    std::vector<ChildRule> children;
    std::vector<std::string> attributes;  // the attributes it may carry
    std::function<bool(const std::string&)> valid = any_text;
};

// Takes its first list by value, so the shared trigger list is copied and not extended by each
// trigger type.
std::vector<ChildRule> with(std::vector<ChildRule> a, const std::vector<ChildRule>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The schema as data: type name to rule, with children naming their types by key. It is built once
// on first use and never changed, so the references and pointers that check and child_rule take
// from it stay valid.
const std::map<std::string, TypeRule>& types() {
    static const std::map<std::string, TypeRule> table = [] {
        std::map<std::string, TypeRule> t;
        auto text = [&](const std::string& name, std::function<bool(const std::string&)> valid) {
            t[name] = {Kind::Text, {}, {}, std::move(valid)};
        };
        text("string", any_text);
        text("nonEmptyString", non_empty);
        text("boolean", boolean);
        text("duration", duration);
        text("dateTime", date_time);
        text("unsignedByte", unsigned_byte);
        text("priority", priority);
        text("guid", guid);
        text("subscription", event_query);
        text("multipleInstancesPolicy", one_of({"Parallel", "Queue", "IgnoreNew", "StopExisting"}));
        text("logonType", one_of({"S4U", "Password", "InteractiveToken", "InteractiveTokenOrPassword", "Group",
                                  "ServiceAccount", "None"}));
        text("runLevel", one_of({"LeastPrivilege", "HighestAvailable"}));
        text("processTokenSidType", one_of({"None", "Unrestricted", "Default"}));
        text("sessionStateChange", one_of({"ConsoleConnect", "ConsoleDisconnect", "RemoteConnect", "RemoteDisconnect",
                                           "SessionLock", "SessionUnlock"}));
        // The content of such an element is accepted unseen, but its own attributes are still
        // checked, and the empty list here means it may carry none.
        t["any"] = {Kind::Any, {}, {}, any_text};
        // The table can say that an attribute is allowed but not that it is required; check
        // therefore tests for this one's name attribute separately.
        t["value"] = {Kind::Text, {}, {"name"}, non_empty};

        // Actions is the only required child. The order of this list is not enforced: check looks
        // children up by name and counts them.
        t["task"] = {Kind::Complex,
                     {{"RegistrationInfo", "registrationInfo"},
                      {"Triggers", "triggers"},
                      {"Settings", "settings"},
                      {"Data", "any"},
                      {"Principals", "principals"},
                      {"Actions", "actions", true}},
                     {"version"}};
        t["registrationInfo"] = {Kind::Complex,
                                 {{"URI", "string"},
                                  {"SecurityDescriptor", "string"},
                                  {"Source", "string"},
                                  {"Date", "dateTime"},
                                  {"Author", "string"},
                                  {"Version", "string"},
                                  {"Description", "string"},
                                  {"Documentation", "string"}}};
        t["triggers"] = {Kind::Complex,
                         {{"BootTrigger", "delayedTrigger", false, 48},
                          {"RegistrationTrigger", "delayedTrigger", false, 48},
                          {"IdleTrigger", "trigger", false, 48},
                          {"TimeTrigger", "timeTrigger", false, 48},
                          {"EventTrigger", "eventTrigger", false, 48},
                          {"LogonTrigger", "logonTrigger", false, 48},
                          {"SessionStateChangeTrigger", "sessionTrigger", false, 48},
                          {"CalendarTrigger", "calendarTrigger", false, 48}}};
        // The children common to every trigger type. The types below add their own through with().
        const std::vector<ChildRule> base = {{"Enabled", "boolean"},
                                             {"StartBoundary", "dateTime"},
                                             {"EndBoundary", "dateTime"},
                                             {"Repetition", "repetition"},
                                             {"ExecutionTimeLimit", "duration"}};
        t["trigger"] = {Kind::Complex, base, {"id"}};
        t["delayedTrigger"] = {Kind::Complex, with(base, {{"Delay", "duration"}}), {"id"}};
        t["timeTrigger"] = {Kind::Complex, with(base, {{"RandomDelay", "duration"}}), {"id"}};
        t["eventTrigger"] = {Kind::Complex,
                             with(base, {{"Subscription", "subscription", true},
                                         {"Delay", "duration"},
                                         {"PeriodOfOccurrence", "duration"},
                                         {"NumberOfOccurrences", "unsignedByte"},
                                         {"MatchingElement", "string"},
                                         {"ValueQueries", "valueQueries"}}),
                             {"id"}};
        t["logonTrigger"] = {Kind::Complex, with(base, {{"UserId", "string"}, {"Delay", "duration"}}), {"id"}};
        t["sessionTrigger"] = {Kind::Complex,
                               with(base, {{"UserId", "string"},
                                           {"Delay", "duration"},
                                           {"StateChange", "sessionStateChange", true}}),
                               {"id"}};
        // The calendar's schedules are taken as they come (not checked further).
        t["calendarTrigger"] = {Kind::Complex,
                                with(base, {{"RandomDelay", "duration"},
                                            {"ScheduleByDay", "any"},
                                            {"ScheduleByWeek", "any"},
                                            {"ScheduleByMonth", "any"},
                                            {"ScheduleByMonthDayOfWeek", "any"}}),
                                {"id"}};
        // A Repetition with only a Duration is refused, and the error names the missing Interval.
        t["repetition"] = {Kind::Complex,
                           {{"Interval", "duration", true}, {"Duration", "duration"}, {"StopAtDurationEnd", "boolean"}}};
        // Required together with a limit of 32 means between one and 32 Value elements.
        t["valueQueries"] = {Kind::Complex, {{"Value", "value", true, 32}}};
        t["settings"] = {Kind::Complex,
                         {{"AllowStartOnDemand", "boolean"},
                          {"RestartOnFailure", "restartOnFailure"},
                          {"MultipleInstancesPolicy", "multipleInstancesPolicy"},
                          {"DisallowStartIfOnBatteries", "boolean"},
                          {"StopIfGoingOnBatteries", "boolean"},
                          {"AllowHardTerminate", "boolean"},
                          {"StartWhenAvailable", "boolean"},
                          {"NetworkProfileName", "string"},
                          {"RunOnlyIfNetworkAvailable", "boolean"},
                          {"WakeToRun", "boolean"},
                          {"Enabled", "boolean"},
                          {"Hidden", "boolean"},
                          {"DeleteExpiredTaskAfter", "duration"},
                          {"IdleSettings", "idleSettings"},
                          {"NetworkSettings", "networkSettings"},
                          {"ExecutionTimeLimit", "duration"},
                          {"Priority", "priority"},
                          {"RunOnlyIfIdle", "boolean"},
                          {"UseUnifiedSchedulingEngine", "boolean"},
                          {"DisallowStartOnRemoteAppSession", "boolean"},
                          {"MaintenanceSettings", "maintenanceSettings"},
                          {"Volatile", "boolean"}}};
        t["restartOnFailure"] = {Kind::Complex, {{"Interval", "duration", true}, {"Count", "unsignedByte", true}}};
        t["idleSettings"] = {Kind::Complex,
                             {{"Duration", "duration"},
                              {"WaitTimeout", "duration"},
                              {"StopOnIdleEnd", "boolean"},
                              {"RestartOnIdle", "boolean"}}};
        t["networkSettings"] = {Kind::Complex, {{"Name", "string"}, {"Id", "guid"}}};
        t["maintenanceSettings"] = {Kind::Complex,
                                    {{"Period", "duration", true}, {"Deadline", "duration"}, {"Exclusive", "boolean"}}};
        // Required, with the default limit of one: exactly one Principal.
        t["principals"] = {Kind::Complex, {{"Principal", "principal", true}}};
        // UserId and GroupId are both listed as optional because the table cannot express that
        // they exclude each other; check enforces it.
        t["principal"] = {Kind::Complex,
                          {{"UserId", "string"},
                           {"LogonType", "logonType"},
                           {"GroupId", "string"},
                           {"DisplayName", "string"},
                           {"RunLevel", "runLevel"},
                           {"ProcessTokenSidType", "processTokenSidType"},
                           {"RequiredPrivileges", "any"}},
                          {"id"}};
        // None of the four is marked required, since any one of them will do. That at least one is
        // present is tested at the end of check.
        t["actions"] = {Kind::Complex,
                        {{"Exec", "exec", false, 32},
                         {"ComHandler", "comHandler", false, 32},
                         {"SendEmail", "any", false, 32},
                         {"ShowMessage", "any", false, 32}},
                        {"Context"}};
        t["exec"] = {Kind::Complex,
                     {{"Command", "nonEmptyString", true}, {"Arguments", "string"}, {"WorkingDirectory", "string"}},
                     {"id"}};
        t["comHandler"] = {Kind::Complex, {{"ClassId", "guid", true}, {"Data", "any"}}, {"id"}};
        return t;
    }();
    return table;
}

const ChildRule* child_rule(const TypeRule& type, const std::string& name) {
    for (const auto& rule : type.children) {
        if (rule.name == name) return &rule;
    }
    return nullptr;
}

// Walks the tree depth first and returns the first refusal, or nullopt if the element and
// everything below it fit. For "<Settings><Priority>11</Priority></Settings>" it finds the child
// rule, calls itself with type "priority", where 11 fails the range 0 to 10, and hands that
// refusal up unchanged. It does not verify the name or namespace of e itself; the caller must have
// done so.
std::optional<Refusal> check(const Element& e, const std::string& type_name) {
    const TypeRule& type = types().at(type_name);
    for (const auto& [qualified, value] : e.attributes) {
        const auto bar = qualified.find('|');
        // A bar means the attribute was written with a namespace prefix. The schema's own
        // attributes have none, so any such attribute is refused, with its URI printed as the
        // value.
        if (bar != std::string::npos) {
            return Refusal{kWrongNamespace, e.start, qualified.substr(bar + 1), qualified.substr(0, bar)};
        }
        bool known = false;
        for (const auto& a : type.attributes) known = known || a == qualified;
        if (!known) return Refusal{kUnexpectedNode, e.start, qualified, value};
        // Only the task type lists version among its attributes, so this test can apply to the
        // root alone.
        if (qualified == "version" && !version(value)) return Refusal{kBadValue, e.start, qualified, value};
    }
    if (type_name == "value") {
        bool named = false;
        for (const auto& a : e.attributes) named = named || a.first == "name";
        if (!named) return Refusal{kMissing, e.start, "name", ""};
    }
    // Returning here leaves the children unvisited, so elements from other namespaces are accepted
    // inside an Any element.
    if (type.kind == Kind::Any) return std::nullopt;
    if (type.kind == Kind::Text) {
        if (!e.children.empty()) {
            const Element& child = *e.children.front();
            return Refusal{kUnexpectedNode, child.start, child.name, ""};
        }
        // A bad value is reported at the end tag, with the text as written, white space included.
        if (!type.valid(e.text)) return Refusal{kBadValue, e.end, e.name, e.text};
        return std::nullopt;
    }
    // The indentation between child elements is also character data, so only text that is more
    // than white space counts as stray.
    if (!collapsed(e.text).empty()) return Refusal{kUnexpectedNode, e.start, e.name, collapsed(e.text)};
    std::map<std::string, std::size_t> seen;
    for (const auto& child : e.children) {
        // Tested before the name, so a known name from another namespace is reported as a
        // namespace error.
        if (child->ns != kNamespace) return Refusal{kWrongNamespace, child->start, child->name, child->ns};
        const ChildRule* rule = child_rule(type, child->name);
        if (rule == nullptr) return Refusal{kUnexpectedNode, child->start, child->name, ""};
        // Counts per element name, the current child included: with the default limit of one, the
        // second copy gives 2 > 1 and is refused at its own start tag.
        if (++seen[child->name] > rule->most) return Refusal{kTooMany, child->start, child->name, ""};
        // A principal is a user or a group, not both.
        if (type_name == "principal" && (child->name == "UserId" || child->name == "GroupId") &&
            seen["UserId"] + seen["GroupId"] > 1) {
            // Two elements of the same name were already refused by the count above, so this is
            // reached for one of each; the later one in the document is reported.
            return Refusal{kUnexpectedNode, child->start, child->name, ""};
        }
        if (auto refused = check(*child, rule->type)) return refused;
    }
    for (const auto& rule : type.children) {
        // Runs after all children have passed, so a faulty child is reported ahead of a missing
        // one. The place is the parent's end tag, but the name printed is that of the absent
        // child.
        if (rule.required && seen[rule.name] == 0) return Refusal{kMissing, e.end, rule.name, ""};
    }
    // Exec is named in the message although any of the four action elements would satisfy the
    // rule.
    if (type_name == "actions" && e.children.empty()) return Refusal{kMissing, e.end, "Exec", ""};
    return std::nullopt;
}

}  // namespace

// Shared by definition_error and the text searches in schtasks.cpp, so both see the same UTF-8
// text without a byte order mark. The XML declaration is left as it was, which is why a converted
// file can still say utf-16.
std::optional<std::string> decoded_text(const std::string& bytes) {
    if (bytes.starts_with("\xFF\xFE")) return utf16_to_utf8(bytes, 2, true);
    if (bytes.starts_with("\xFE\xFF")) return utf16_to_utf8(bytes, 2, false);
    std::string text = bytes.starts_with("\xEF\xBB\xBF") ? bytes.substr(3) : bytes;
    // UTF-16 without a mark: its zero bytes cannot be UTF-8 text.
    if (text.find('\0') != std::string::npos) return std::nullopt;
    return text;
}

// Runs the checks in stages and reports the first failure: decoding, declared encoding,
// well-formedness, root element, schema. Each stage relies on the one before it. nullopt means the
// definition may be stored.
std::optional<std::string> definition_error(const std::string& bytes) {
    auto text = decoded_text(bytes);
    if (!text) return render({kMalformed, {1, 1}, "", "ERROR: incorrect document syntax"});
    if (auto declared = declared_encoding(*text)) {
        const auto& [declaration, encoding] = *declared;
        // The declared name must suit the bytes, not the converted text: a file with a UTF-16 mark
        // has to say utf-16 or unicode, any other has to say utf-8. Case does not matter, as
        // declared_encoding has lowered it.
        const bool fits = utf16_marked(bytes) ? (encoding == "utf-16" || encoding == "unicode") : encoding == "utf-8";
        if (!fits) {
            // The place is the column just after the declaration. For <?xml version="1.0"
            // encoding="UTF-16"?>, which is 39 characters long, that prints as (1,40).
            return render({kMalformed, {1, static_cast<long>(declaration.size()) + 1}, "",
                           "ERROR: unable to switch the encoding"});
        }
    }
    auto parsed = parse(*text, true);
    if (auto* refused = std::get_if<Refusal>(&parsed)) return render(*refused);
    const Element& root = *std::get<std::unique_ptr<Element>>(parsed);
    // The root is tested here because check looks only at the names and namespaces of children.
    // The name goes first, so a root that is wrong in both is reported as an unexpected node.
    if (root.name != "Task") return render({kUnexpectedNode, root.start, root.name, ""});
    if (root.ns != kNamespace) return render({kWrongNamespace, root.start, root.name, root.ns});
    if (auto refused = check(root, "task")) return render(*refused);
    return std::nullopt;
}

}  // namespace task_xml
