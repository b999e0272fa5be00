// The order of the source tree: a unit includes only headers of its own
// layer, of the layers below it, and the base headers, and calls only
// functions defined there. The layers, from the bottom: platform, console,
// serial, modem, t30 / t4 / faxfile, receive / send, host, shell. A lower
// layer reaches a higher one only through a hook the higher one installs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Directory (or single unit, without its extension) and its layer. A
// unit's own row wins over its directory's.
const std::map<std::string, int> Layers = {
    // The base units (text helpers, run-wide records) under everything.
    {"base", 0},
    {"platform", 0},
    {"console", 1},
    {"serial", 2},
    {"modem", 3},
    {"t30", 4},
    {"t4", 4},
    {"faxfile", 4},
    // The status screens show the port and the modem's fields.
    {"console/status", 4},
    {"receive", 5},
    {"send", 5},
    {"host", 6},
    {"shell", 7},
};

// Units every other unit may use, their headers and the functions defined
// beside them: the text helpers and the run-wide records of settings and
// run values. They include and call nothing but each other.
const std::vector<std::string> BaseUnits = {"base/text", "base/settings"};

std::string UnitOf(const std::string& path)
{
    const fs::path p(path);
    return (p.parent_path() / p.stem()).generic_string();
}

bool IsBase(const std::string& path)
{
    const std::string unit = UnitOf(path);
    return std::find(BaseUnits.begin(), BaseUnits.end(), unit) != BaseUnits.end();
}

// The layer of a path relative to src/ ("modem/modem.cpp"), -1 when unranked.
int LayerOf(const std::string& path)
{
    auto own = Layers.find(UnitOf(path));
    if (own != Layers.end()) return own->second;
    auto dir = Layers.find(fs::path(path).parent_path().generic_string());
    return dir == Layers.end() ? -1 : dir->second;
}

// ---- Reading a source file -------------------------------------------------

struct Token {
    std::string Word;  // an identifier, or one punctuation mark ("::" and "->" are one)
    int Line = 0;
    bool Name = false;
};

// The file's identifiers and punctuation, and one placeholder token for each
// literal ("" for a string or character, 0 for a number); comments and
// preprocessor lines are left out.
std::vector<Token> Tokens(const std::string& s)
{
    std::vector<Token> out;
    int line = 1;
    bool lineStart = true;  // only blanks since the last line break
    std::size_t i = 0;
    const std::size_t n = s.size();
    auto skipQuoted = [&](char quote) {
        for (++i; i < n && s[i] != quote; ++i) {
            if (s[i] == '\\') ++i;
            else if (s[i] == '\n') ++line;
        }
        ++i;
    };
    while (i < n) {
        const char c = s[i];
        if (c == '\n') {
            ++line;
            lineStart = true;
            ++i;
            continue;
        }
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
            continue;
        }
        if (c == '#' && lineStart) {  // a preprocessor line, with its continuations
            while (i < n && s[i] != '\n') {
                if (s[i] == '\\' && i + 1 < n && s[i + 1] == '\n') {
                    ++line;
                    ++i;
                }
                ++i;
            }
            continue;
        }
        lineStart = false;
        if (c == '/' && i + 1 < n && s[i + 1] == '/') {
            while (i < n && s[i] != '\n') ++i;
            continue;
        }
        if (c == '/' && i + 1 < n && s[i + 1] == '*') {
            for (i += 2; i + 1 < n && !(s[i] == '*' && s[i + 1] == '/'); ++i)
                if (s[i] == '\n') ++line;
            i += 2;
            continue;
        }
        if (c == 'R' && i + 1 < n && s[i + 1] == '"') {  // raw string R"d(...)d"
            const std::size_t open = s.find('(', i + 2);
            if (open == std::string::npos) break;
            const std::string close = ")" + s.substr(i + 2, open - i - 2) + "\"";
            const std::size_t end = s.find(close, open);
            const std::size_t stop = end == std::string::npos ? n : end + close.size();
            out.push_back({"\"\"", line, false});
            line += static_cast<int>(std::count(s.begin() + static_cast<long>(i), s.begin() + static_cast<long>(stop), '\n'));
            i = stop;
            continue;
        }
        if (c == '"' || c == '\'') {
            out.push_back({"\"\"", line, false});
            skipQuoted(c);
            continue;
        }
        if (std::isdigit(static_cast<unsigned char>(c))) {  // a number, digit separators included
            out.push_back({"0", line, false});
            while (i < n && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '.' || s[i] == '\'' || s[i] == '_'))
                ++i;
            continue;
        }
        if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
            const std::size_t start = i;
            while (i < n && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '_')) ++i;
            out.push_back({s.substr(start, i - start), line, true});
            continue;
        }
        if ((c == ':' && i + 1 < n && s[i + 1] == ':') || (c == '-' && i + 1 < n && s[i + 1] == '>')) {
            out.push_back({s.substr(i, 2), line, false});
            i += 2;
            continue;
        }
        out.push_back({std::string(1, c), line, false});
        ++i;
    }
    return out;
}

// Words followed by "(" that name no function.
const std::set<std::string> NotFunctions = {
    "if", "for", "while", "switch", "return", "sizeof", "alignof", "alignas", "decltype", "static_assert",
    "noexcept", "catch", "throw", "typeid", "new", "delete", "operator", "requires", "void", "int", "char",
    "bool", "float", "double", "long", "short", "unsigned", "signed", "auto", "explicit", "__attribute__",
};

// The arguments a function takes, or a call passes: Least..Most (a default
// argument lowers Least, "..." raises Most without bound).
struct Arity {
    int Least = 0;
    int Most = 0;
    bool Admits(int count) const { return count >= Least && count <= Most; }
};

// The arguments between the parenthesis at `open` and its match: the commas
// outside nested brackets, the defaults and a "..." among them.
Arity ArgumentsAt(const std::vector<Token>& t, std::size_t open)
{
    int depth = 0, commas = 0, defaults = 0;
    bool any = false, variadic = false, onlyVoid = true;
    for (std::size_t k = open + 1; k < t.size(); ++k) {
        const std::string& w = t[k].Word;
        if (w == "(" || w == "[" || w == "{") ++depth;
        else if (w == ")" || w == "]" || w == "}") {
            if (depth-- == 0) break;
        } else if (depth == 0 && w == ",") ++commas;
        else if (depth == 0 && w == "=") ++defaults;
        else if (depth == 0 && w == "." && k + 2 < t.size() && t[k + 1].Word == "." && t[k + 2].Word == ".")
            variadic = true;
        any = true;
        if (w != "void") onlyVoid = false;
    }
    Arity a;
    a.Most = !any || onlyVoid ? 0 : commas + 1;
    a.Least = a.Most - defaults;
    if (variadic) a.Most = 1 << 20;
    return a;
}

struct Call {
    std::string Name;
    int Line = 0;
    int Arguments = 0;
};

// What one file defines and calls. Exported: free functions defined at
// namespace scope with external linkage. Local: functions of the file's own
// (static, or in an anonymous namespace); a call of such a name in the file
// is a call of its own function. Methods (defined in a record or as
// Record::name) are neither, and a call through "." "->" or a qualified name
// ("std::find") is no call of a free function of ours. A call is told from
// a namesake outside the project (write(fd, data, n) beside write(text)) by
// the number of its arguments.
struct FileReading {
    std::map<std::string, std::vector<Arity>> Exported;
    std::set<std::string> Local;
    std::vector<Call> Calls;
};

FileReading Read(const std::string& source)
{
    const std::vector<Token> t = Tokens(source);
    FileReading r;
    // The braces open: a namespace (named or not), a record, or a body (of a
    // function, a lambda, an initialiser: everything else).
    enum Scope { NamedNamespace, AnonymousNamespace, Record, Body };
    std::vector<Scope> scopes;
    auto inBody = [&] { return std::find(scopes.begin(), scopes.end(), Body) != scopes.end(); };
    auto inRecord = [&] { return std::find(scopes.begin(), scopes.end(), Record) != scopes.end(); };
    auto inAnonymous = [&] { return std::find(scopes.begin(), scopes.end(), AnonymousNamespace) != scopes.end(); };

    // The statement being read at declaration level (outside any body).
    std::size_t statement = 0;  // index of its first token
    int depth = 0;              // open parentheses and brackets in it
    bool assigned = false;      // "=" met at depth 0: the rest initialises
    std::string declared;       // the function it declares ("" when none yet)
    Arity arity;                // and the arguments it takes
    bool qualified = false;     // declared as Record::name
    bool isStatic = false;

    auto newStatement = [&](std::size_t next) {
        statement = next;
        depth = 0;
        assigned = false;
        declared.clear();
        qualified = false;
        isStatic = false;
    };

    auto isCallAt = [&](std::size_t i) {
        if (!t[i].Name || i + 1 >= t.size() || t[i + 1].Word != "(") return false;
        if (NotFunctions.count(t[i].Word)) return false;
        if (i > 0 && (t[i - 1].Word == "." || t[i - 1].Word == "->")) return false;
        if (i > 1 && t[i - 1].Word == "::" && t[i - 2].Name) return false;  // qualified: std::find, Record::f
        return true;
    };

    for (std::size_t i = 0; i < t.size(); ++i) {
        const std::string& w = t[i].Word;
        if (inBody()) {
            if (w == "{") scopes.push_back(Body);
            else if (w == "}") {
                scopes.pop_back();
                if (!inBody()) newStatement(i + 1);
            } else if (isCallAt(i)) r.Calls.push_back({w, t[i].Line, ArgumentsAt(t, i + 1).Most});
            continue;
        }
        // Declaration level: namespace or record scope.
        if (w == "(" || w == "[") {
            ++depth;
            continue;
        }
        if (w == ")" || w == "]") {
            --depth;
            continue;
        }
        if (depth == 0 && w == "=") assigned = true;
        if (depth == 0 && w == "static") isStatic = true;
        if (w == ";") {
            if (!declared.empty() && !inRecord() && !qualified && (isStatic || inAnonymous()))
                r.Local.insert(declared);
            newStatement(i + 1);
            continue;
        }
        if (w == "}") {
            if (!scopes.empty()) scopes.pop_back();
            newStatement(i + 1);
            continue;
        }
        if (w == "{") {
            bool opensNamespace = false, opensRecord = false;
            for (std::size_t k = statement; k < i; ++k) {
                if (t[k].Word == "namespace") opensNamespace = true;
                if (t[k].Word == "struct" || t[k].Word == "class" || t[k].Word == "union" || t[k].Word == "enum")
                    opensRecord = true;
            }
            if (opensNamespace) {
                scopes.push_back(i > statement + 1 ? NamedNamespace : AnonymousNamespace);
                newStatement(i + 1);
            } else if (!declared.empty() && !assigned) {  // a function's body
                if (!inRecord() && !qualified) {
                    if (isStatic || inAnonymous()) r.Local.insert(declared);
                    else r.Exported[declared].push_back(arity);
                }
                scopes.push_back(Body);
            } else if (opensRecord && !assigned) {
                scopes.push_back(Record);
                newStatement(i + 1);
            } else {
                scopes.push_back(Body);  // an initialiser
            }
            continue;
        }
        if (t[i].Name && i + 1 < t.size() && t[i + 1].Word == "(") {
            if (depth == 0 && !assigned && declared.empty() && !NotFunctions.count(w)) {
                declared = w;
                arity = ArgumentsAt(t, i + 1);
                qualified = i > 0 && t[i - 1].Word == "::";
            } else if ((depth > 0 || assigned) && isCallAt(i)) {
                r.Calls.push_back({w, t[i].Line, ArgumentsAt(t, i + 1).Most});  // a default argument or an initialiser
            }
        }
    }
    return r;
}

std::string FileText(const fs::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The project's units under the source root, relative paths.
std::vector<std::string> SourceFiles(const fs::path& sourceRoot)
{
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(sourceRoot)) {
        if (!entry.is_regular_file()) continue;
        const std::string ext = entry.path().extension().string();
        if (ext != ".h" && ext != ".cpp") continue;
        files.push_back(fs::relative(entry.path(), sourceRoot).generic_string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// ---- The checks -----------------------------------------------------------

// Every include of a project header against the order, as
// "file: includes header" lines.
std::vector<std::string> IncludeViolations(const fs::path& sourceRoot)
{
    std::vector<std::string> found;
    const std::regex include(R"(^\s*#\s*include\s*"([^"]+)\")");
    for (const std::string& file : SourceFiles(sourceRoot)) {
        const int from = LayerOf(file);
        if (from < 0) {
            found.push_back(file + ": in no layer");
            continue;
        }
        std::ifstream in(sourceRoot / file);
        std::string line;
        while (std::getline(in, line)) {
            std::smatch m;
            if (!std::regex_search(line, m, include)) continue;
            const std::string header = m[1];
            if (!fs::exists(sourceRoot / header)) continue;  // not one of ours
            if (IsBase(file)) {
                if (!IsBase(header)) found.push_back(file + ": base unit includes " + header);
                continue;
            }
            if (IsBase(header)) continue;
            const int to = LayerOf(header);
            if (to < 0 || to > from) found.push_back(file + ": includes " + header);
        }
    }
    return found;
}

// Every call of a function defined only above the caller's layer (for a base
// unit: defined only outside the base units), as
// "file:line: calls name (defined in file)" lines. A name defined in the
// caller's own layer or below, or by the calling file for itself, is taken to
// be that function.
std::vector<std::string> CallViolations(const fs::path& sourceRoot)
{
    const std::vector<std::string> files = SourceFiles(sourceRoot);
    std::map<std::string, FileReading> readings;
    struct Definer {
        std::string File;
        Arity Takes;
    };
    // Each exported name and the files defining it.
    std::map<std::string, std::vector<Definer>> definers;
    for (const std::string& file : files) {
        if (LayerOf(file) < 0) continue;  // reported by the include check
        readings[file] = Read(FileText(sourceRoot / file));
        for (const auto& [name, arities] : readings[file].Exported)
            for (const Arity& a : arities) definers[name].push_back({file, a});
    }
    std::vector<std::string> found;
    for (const auto& [file, reading] : readings) {
        const int from = LayerOf(file);
        const bool base = IsBase(file);
        for (const Call& call : reading.Calls) {
            if (reading.Local.count(call.Name)) continue;
            auto d = definers.find(call.Name);
            if (d == definers.end()) continue;  // not a function of ours (or a hook's pointer)
            bool reachable = false;
            std::string above;
            for (const Definer& definer : d->second) {
                if (!definer.Takes.Admits(call.Arguments)) continue;
                const bool allowed =
                    base ? IsBase(definer.File) : (IsBase(definer.File) || LayerOf(definer.File) <= from);
                if (allowed) reachable = true;
                else if (above.empty()) above = definer.File;
            }
            if (reachable || above.empty()) continue;
            found.push_back(file + ":" + std::to_string(call.Line) + ": " + (base ? "base unit calls " : "calls ") +
                            call.Name + " (defined in " + above + ")");
        }
    }
    return found;
}

std::string Joined(const std::vector<std::string>& lines)
{
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    return out;
}

class LayeringFixture : public testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/orlix-layering-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        Root = pattern;
    }
    void TearDown() override { fs::remove_all(Root); }
    void Put(const std::string& path, const std::string& text)
    {
        fs::create_directories((Root / path).parent_path());
        std::ofstream(Root / path) << text;
    }
    std::vector<std::string> Calls()
    {
        std::vector<std::string> found = CallViolations(Root);
        std::sort(found.begin(), found.end());
        return found;
    }
    fs::path Root;
};

}  // namespace

TEST(Layering, SourceTreeIncludesRunOneWay)
{
    const fs::path src = fs::path(ORLIX_SOURCE_DIR) / "src";
    ASSERT_TRUE(fs::is_directory(src));
    const std::vector<std::string> found = IncludeViolations(src);
    EXPECT_TRUE(found.empty()) << Joined(found);
}

TEST(Layering, SourceTreeCallsRunOneWay)
{
    const fs::path src = fs::path(ORLIX_SOURCE_DIR) / "src";
    ASSERT_TRUE(fs::is_directory(src));
    const std::vector<std::string> found = CallViolations(src);
    EXPECT_TRUE(found.empty()) << found.size() << " calls against the order:\n" << Joined(found);
}

// The include checker itself on a small tree: each kind of fault is caught,
// and the includes the order allows are not.
TEST_F(LayeringFixture, CatchesUpwardIncludesAndPassesTheRest)
{
    Put("base/text.h", "#pragma once\n");
    Put("base/settings.h", "#include \"base/text.h\"\n");
    Put("host/hostlink.h", "#pragma once\n");
    Put("send/sendlog.h", "#pragma once\n");
    Put("t30/outcome.h", "#pragma once\n");
    Put("t4/pump.h", "#pragma once\n");
    Put("modem/modem.h", "#pragma once\n");
    Put("console/status.h", "#pragma once\n");
    Put("console/console.h", "#pragma once\n");
    Put("platform/runend.h", "#include \"base/text.h\"\n");
    // Allowed: down, sideways among peers, base headers, system headers.
    Put("t30/hdlc.cpp", "#include <cstdio>\n#include \"modem/modem.h\"\n#include \"t4/pump.h\"\n"
                        "#include \"platform/runend.h\"\n#include \"base/settings.h\"\n");
    Put("shell/startup.cpp", "#include \"host/hostlink.h\"\n#include \"console/status.h\"\n");
    Put("console/status.cpp", "#include \"modem/modem.h\"\n");
    EXPECT_TRUE(IncludeViolations(Root).empty()) << Joined(IncludeViolations(Root));

    // Upward includes, an unranked directory, a base header that reaches up.
    Put("modem/modem.cpp", "#include \"t30/outcome.h\"\n  #  include \"host/hostlink.h\"\n");
    Put("t30/outcome.cpp", "#include \"send/sendlog.h\"\n");
    Put("console/console.cpp", "#include \"console/status.h\"\n");
    Put("newunit/thing.cpp", "#include \"base/text.h\"\n");
    Put("base/text.cpp", "#include \"base/text.h\"\n");
    Put("base/text.h", "#include \"t30/outcome.h\"\n");
    // The shell's exit steps are no base unit: below the shell only the
    // way out of platform/runend.h is reached.
    Put("shell/exit.h", "#pragma once\n");
    Put("console/log.cpp", "#include \"platform/runend.h\"\n#include \"shell/exit.h\"\n");
    std::vector<std::string> found = IncludeViolations(Root);
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{
                         "base/text.h: base unit includes t30/outcome.h",
                         "console/console.cpp: includes console/status.h",
                         "console/log.cpp: includes shell/exit.h",
                         "modem/modem.cpp: includes host/hostlink.h",
                         "modem/modem.cpp: includes t30/outcome.h",
                         "newunit/thing.cpp: in no layer",
                         "t30/outcome.cpp: includes send/sendlog.h",
                     }));
}

// The call checker on a small tree: a call of a function defined above the
// caller is found wherever it stands (a body, an inline function of a
// header, an initialiser, a default argument), also when the caller declares
// the function itself instead of including its header.
TEST_F(LayeringFixture, CatchesCallsOfHigherLayers)
{
    Put("shell/exit.cpp", "#include \"shell/exit.h\"\n"
                          "[[noreturn]] void ExitProgram(int n)\n{\n    Cleanup(n);\n}\n"
                          "bool ReportIoError(const char* label, int code = 0) { return label != nullptr; }\n");
    Put("host/hostloop.cpp", "int HostLoop() { return 0; }\n");
    Put("platform/terminal.cpp", "void Out() { write(Text(\"a\")); logf(\"%d %d\", 1, 2); }\n");
    Put("console/console.cpp", "void write(const Text& text) {}\nvoid logf(const char* f, ...) {}\n");
    Put("console/log.cpp", "void ExitProgram(int n);\n"
                           "void logclose()\n{\n    if (failed) ExitProgram(0);\n}\n");
    Put("modem/modem.h", "inline int ModemLoop()\n{\n    return HostLoop();\n}\n");
    Put("serial/serial.cpp", "void Show() { write(Text(\"a\")); logf(\"%d %d\", 1, 2); }\n");
    Put("t30/outcome.cpp", "const bool Reported = ReportIoError(\"x\");\n"
                           "void Outcome(bool b = ReportIoError(\"y\")) {}\n");
    // A base unit may call only base units.
    Put("base/text.cpp", "int Width() { return HostLoop() + Len(); }\nint Len() { return 1; }\n");
    EXPECT_EQ(Calls(), (std::vector<std::string>{
                           "base/text.cpp:1: base unit calls HostLoop (defined in host/hostloop.cpp)",
                           "console/log.cpp:4: calls ExitProgram (defined in shell/exit.cpp)",
                           "modem/modem.h:3: calls HostLoop (defined in host/hostloop.cpp)",
                           "platform/terminal.cpp:1: calls logf (defined in console/console.cpp)",
                           "platform/terminal.cpp:1: calls write (defined in console/console.cpp)",
                           "t30/outcome.cpp:1: calls ReportIoError (defined in shell/exit.cpp)",
                           "t30/outcome.cpp:2: calls ReportIoError (defined in shell/exit.cpp)",
                       }));
}

// What is no call of a higher layer's function: calls down, sideways and of
// base units; the file's own static or anonymous-namespace namesake; methods
// and their calls; qualified names; a name a lower layer defines too; hooks
// called through pointers; words in comments, strings and preprocessor
// lines; declarations.
TEST_F(LayeringFixture, PassesCallsTheOrderAllows)
{
    Put("base/text.cpp", "bool StartsWith(const Text& t, const Text& p) { return Len(p) <= Len(t); }\n"
                         "int Len(const Text& t) { return int(t.size()); }\n");
    Put("shell/exit.cpp", "void ExitProgram(int n) { HostLoop(); EndRun(n); }\n"
                          "void Cleanup() {}\nvoid Report() {}\nvoid Shared() {}\nvoid Step() {}\n"
                          "int Find() { return 0; }\n");
    Put("host/hostloop.cpp", "void HostLoop() { StartsWith(a, b); Answer(); }\n");
    Put("receive/session.cpp", "void Answer() {}\n");
    Put("platform/runend.h", "using EndFunction = void (*)(int);\nextern EndFunction ExitHook;\n"
                             "struct StepRecord {\n    void (*Step)();\n    void Cleanup();\n"
                             "    void Report() { Len(); }\n};\n"
                             "[[noreturn]] void EndRun(int code);\n");
    Put("platform/runend.cpp",
        "#include \"platform/runend.h\"\n"
        "#define CLEANUP() Cleanup()\n"
        "static void Cleanup() {}\n"
        "namespace {\nvoid Report() {}\n}  // namespace\n"
        "void StepRecord::Cleanup() { Report(); }\n"
        "void Shared() {}\n"
        "void EndRun(int code)\n{\n"
        "    // ExitProgram(code) is not called here\n"
        "    const char* s = \"ExitProgram(1)\"; const char c = '(';\n"
        "    Steps.Step(); Steps->Step(); ExitHook(code); std::Find(s); ::Cleanup();\n"
        "    auto f = [](int n) { return n; }; f(1); Shared(); StartsWith(s, s);\n"
        "}\n");
    Put("console/log.h", "void ExitProgram(int n);  // declared, not called\n");
    // The C library's write beside the console's: told apart by the arguments.
    Put("console/console.cpp", "void write(const Text& text) {}\nvoid logf(const char* f, ...) {}\n");
    Put("platform/serialport.cpp", "bool Put(int fd) { return ::write(fd, \"x\", 1) == 1 && write(fd, b, n); }\n");
    EXPECT_TRUE(Calls().empty()) << Joined(Calls());
}
