// The user's command reference (docs/commands.md) against the plug-in: every
// flag a registered command's syntax declares to the host has its row in the
// command's section, with its value types, and no row names a flag the
// command does not declare; every worked example runs through vexa-host and
// writes the files it says it writes.
#include "LoadedNimbal.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using vexahost::Session;

std::vector<std::string> referenceLines() {
    std::ifstream in(COMMAND_REFERENCE);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The cells of a table row "| a | b |".
std::vector<std::string> cells(const std::string& row) {
    std::vector<std::string> out;
    std::string cell;
    for (size_t i = 1; i < row.size(); ++i) {
        if (row[i] == '|') {
            out.push_back(trimmed(cell));
            cell.clear();
        } else {
            cell += row[i];
        }
    }
    return out;
}

// A flag row of the reference: its short and long name (the first two
// cells, in backticks) and its value cell.
struct FlagRow {
    std::string shortName, longName, value;
};

std::string unquoted(const std::string& cell) {
    if (cell.size() >= 2 && cell.front() == '`' && cell.back() == '`') return cell.substr(1, cell.size() - 2);
    return "";
}

// The flag rows of each command's section: a section starts at a heading
// "## `name`" and runs to the next heading of that level or above.
std::map<std::string, std::vector<FlagRow>> flagRowsByCommand(const std::vector<std::string>& lines) {
    std::map<std::string, std::vector<FlagRow>> sections;
    std::string current;
    bool inSection = false;
    for (const std::string& line : lines) {
        if (line.rfind("## ", 0) == 0 || line.rfind("# ", 0) == 0) {
            current = unquoted(trimmed(line.substr(line.find(' ') + 1)));
            inSection = !current.empty();
            if (inSection) sections[current];
            continue;
        }
        if (!inSection || line.rfind("|", 0) != 0) continue;
        const std::vector<std::string> row = cells(line);
        if (row.size() < 3) continue;
        const std::string shortName = unquoted(row[0]), longName = unquoted(row[1]);
        if (shortName.rfind("-", 0) == 0 && longName.rfind("-", 0) == 0)
            sections[current].push_back({shortName, longName, row[2]});
    }
    return sections;
}

// A value cell as the reference writes it: the argument types in order,
// "—" for none, and ", multi-use" for a flag given more than once.
std::string valueText(const VSyntax::Flag& flag) {
    std::string text;
    for (const VSyntax::ArgType type : flag.types) {
        const char* word = "?";
        switch (type) {
        case VSyntax::kBoolean: word = "bool"; break;
        case VSyntax::kLong: word = "int"; break;
        case VSyntax::kUnsigned: word = "unsigned"; break;
        case VSyntax::kDouble: word = "double"; break;
        case VSyntax::kString: word = "string"; break;
        case VSyntax::kDistance: word = "distance"; break;
        case VSyntax::kAngle: word = "angle"; break;
        case VSyntax::kTime: word = "time"; break;
        case VSyntax::kNoArg: continue;
        default: break;
        }
        text += (text.empty() ? "" : " ") + std::string(word);
    }
    if (text.empty()) text = "—";
    if (flag.multiUse) text += ", multi-use";
    return text;
}

// The host keeps a flag's names without their leading "-".
bool sameFlag(const FlagRow& row, const VSyntax::Flag& flag) {
    return row.shortName == "-" + flag.shortName && row.longName == "-" + flag.longName;
}

class CommandReference : public nimbaltest::LoadedNimbal {};

TEST_F(CommandReference, EveryRegisteredCommandHasASectionAndEveryDeclaredFlagARow) {
    const std::vector<std::string> lines = referenceLines();
    ASSERT_FALSE(lines.empty()) << "cannot read " << COMMAND_REFERENCE;
    const auto sections = flagRowsByCommand(lines);
    const std::vector<std::string> commands = Session::registeredCommands();
    ASSERT_FALSE(commands.empty());
    for (const std::string& command : commands) {
        SCOPED_TRACE(command);
        const auto section = sections.find(command);
        if (section == sections.end()) {
            ADD_FAILURE() << "no section \"## `" << command << "`\" in " << COMMAND_REFERENCE;
            continue;
        }
        const VSyntax* syntax = Session::commandSyntax(command);
        ASSERT_NE(syntax, nullptr);
        for (const VSyntax::Flag& flag : syntax->flags()) {
            const auto row = std::find_if(section->second.begin(), section->second.end(),
                                          [&](const FlagRow& r) { return sameFlag(r, flag); });
            if (row == section->second.end()) {
                ADD_FAILURE() << "no row | `-" << flag.shortName << "` | `-" << flag.longName << "` | "
                              << valueText(flag) << " |";
                continue;
            }
            EXPECT_EQ(row->value, valueText(flag)) << "-" << flag.longName;
        }
    }
}

TEST_F(CommandReference, NamesNoCommandOrFlagThePlugInDoesNotDeclare) {
    const auto sections = flagRowsByCommand(referenceLines());
    ASSERT_FALSE(sections.empty()) << "cannot read " << COMMAND_REFERENCE;
    const std::vector<std::string> commands = Session::registeredCommands();
    for (const auto& [command, rows] : sections) {
        SCOPED_TRACE(command);
        // Node types have sections too; only a kxr...Cmd-like name that the
        // plug-in does not register is a stale command.
        const VSyntax* syntax = Session::commandSyntax(command);
        if (!syntax) {
            EXPECT_TRUE(rows.empty()) << "a section of flags for a command the plug-in does not register";
            continue;
        }
        for (const FlagRow& row : rows) {
            const auto& declared = syntax->flags();
            EXPECT_TRUE(std::any_of(declared.begin(), declared.end(),
                                    [&](const VSyntax::Flag& f) { return sameFlag(row, f); }))
                << row.shortName << " " << row.longName << " is not declared";
        }
    }
}

// The attribute tables of a node type: the rows under a top heading whose
// last backticked name is the type, or under a second-level heading naming
// one or more types in backticks (each gets the rows), up to the next
// heading. The first cell names the attributes in backticks; where it is a
// plain list and the default cell gives as many values, the defaults pair
// up with them ("—" for an output, which has none to compare).
struct AttributeRow {
    std::vector<std::string> names, defaults;
};

std::vector<std::string> backticked(const std::string& text) {
    std::vector<std::string> out;
    for (size_t open = text.find('`'); open != std::string::npos; open = text.find('`', open)) {
        const size_t close = text.find('`', open + 1);
        if (close == std::string::npos) break;
        out.push_back(text.substr(open + 1, close - open - 1));
        open = close + 1;
    }
    return out;
}

std::vector<std::string> splitList(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t comma; (comma = text.find(", ", start)) != std::string::npos; start = comma + 2)
        out.push_back(trimmed(text.substr(start, comma - start)));
    out.push_back(trimmed(text.substr(start)));
    return out;
}

std::map<std::string, std::vector<AttributeRow>> attributeRowsByType(const std::vector<std::string>& lines) {
    std::map<std::string, std::vector<AttributeRow>> out;
    std::vector<std::string> types;
    for (const std::string& line : lines) {
        if (line.rfind("#", 0) == 0) {
            const std::vector<std::string> names = backticked(line);
            types.clear();
            if (line.rfind("# ", 0) == 0 && !names.empty()) types = {names.back()};
            if (line.rfind("## ", 0) == 0) types = names;
            continue;
        }
        if (types.empty() || line.rfind("|", 0) != 0) continue;
        const std::vector<std::string> row = cells(line);
        if (row.size() < 2 || row[0].empty() || row[0].front() != '`') continue;
        AttributeRow entry;
        entry.names = backticked(row[0]);
        const std::vector<std::string> parts = splitList(row[0]);
        const bool plainList = std::all_of(parts.begin(), parts.end(), [](const std::string& part) {
            return part.size() > 2 && part.front() == '`' && part.back() == '`';
        });
        const std::vector<std::string> defaults = splitList(row[1]);
        if (plainList && defaults.size() == entry.names.size()) entry.defaults = defaults;
        for (const std::string& type : types) out[type].push_back(entry);
    }
    return out;
}

// A default as the reference writes it against the value getAttr prints:
// "empty" is the empty text, backticks quote a text, numbers compare as
// numbers.
bool sameValue(std::string written, const std::string& actual) {
    if (written == "empty") written = "";
    if (written.size() >= 2 && written.front() == '`' && written.back() == '`')
        written = written.substr(1, written.size() - 2);
    std::istringstream a(written), b(actual);
    std::vector<double> x, y;
    for (double v; a >> v;) x.push_back(v);
    for (double v; b >> v;) y.push_back(v);
    if (!written.empty() && a.eof() && b.eof() && !x.empty() && x.size() == y.size()) {
        for (size_t i = 0; i < x.size(); ++i)
            if (std::abs(x[i] - y[i]) > 1e-6 * std::max(1.0, std::abs(x[i]))) return false;
        return true;
    }
    return written == actual;
}

// The node types a user sets or wires by hand, each with its table.
const char* const kDocumentedNodeTypes[] = {
    "kxrOptionsNode", "kxrBakeLayer", "kxrOccSampler", "kxrOccData", "kxrShadowMask", "kxrRaySampler",
    "kxrSurfaceThickness", "kxrPolyColorPerVertex", "kxrUVMappingVisualizer", "kxrNormalMap", "kxrUIOptionsNode",
    "kxrBasicPhotonShader", "kxrPhysicPhotonShader", "kxrDielectricPhotonShader", "kxrDielectricShader",
    "kxrAshikhminShader", "kxrOrenNayarShader", "kxrBssrdfShader",
};

TEST_F(CommandReference, NodeAttributesAndDefaultsAreThoseOfTheNodeTypes) {
    const auto tables = attributeRowsByType(referenceLines());
    for (const char* type : kDocumentedNodeTypes)
        EXPECT_NE(tables.find(type), tables.end()) << "no attribute table of " << type;
    for (const auto& [type, rows] : tables) {
        // A command's section holds its flags, checked above.
        if (Session::commandSyntax(type)) continue;
        SCOPED_TRACE(type);
        const std::string node = vel("createNode " + type);
        ASSERT_FALSE(node.empty()) << type << " is no node type";
        for (const AttributeRow& row : rows)
            for (size_t i = 0; i < row.names.size(); ++i) {
                const std::string& name = row.names[i];
                if (vel("attributeExists \"" + name + "\" " + node) != "1") {
                    ADD_FAILURE() << name << " is not an attribute of " << type;
                    continue;
                }
                if (row.defaults.empty() || row.defaults[i] == "—") continue;
                const std::string actual = vel("getAttr " + node + "." + name);
                EXPECT_TRUE(sameValue(row.defaults[i], actual))
                    << name << ": the reference says " << row.defaults[i] << ", the node holds " << actual;
            }
    }
}

// A worked example: a fenced block tagged "vel" (first line
// "// vexa-host --batch" for a run under --batch), named by the heading above it, with the files it writes
// listed on lines "// writes: a b ...". A block tagged with a language and
// a file name ("lua bake.lua") is a file the examples read from the project.
struct Example {
    std::string name, script;
    bool batch = false;
    std::vector<std::string> writes;
};

void PrintTo(const Example& example, std::ostream* out) { *out << example.name; }

// A node type's line "Use: `VEL`" under its heading: runs after the example
// scene, named by the heading.
struct Reference {
    std::vector<Example> examples;
    std::map<std::string, std::string> files;
    std::vector<Example> uses;
};

Reference readReference() {
    Reference out;
    std::string heading, file;
    enum { kText, kExample, kFile, kOther } block = kText;
    Example example;
    for (const std::string& line : referenceLines()) {
        if (block == kText && line.rfind("#", 0) == 0) heading = trimmed(line.substr(line.find(' ') + 1));
        if (block == kText && line.rfind("```", 0) == 0) {
            const std::string info = trimmed(line.substr(3));
            if (info == "vel") {
                block = kExample;
                example = Example{};
                for (const char c : heading)
                    if (std::isalnum(static_cast<unsigned char>(c))) example.name += c;
            } else if (info.find(' ') != std::string::npos) {
                block = kFile;
                file = trimmed(info.substr(info.find(' ')));
                out.files[file];
            } else {
                block = kOther;
            }
            continue;
        }
        if (block != kText && line == "```") {
            if (block == kExample) out.examples.push_back(example);
            block = kText;
            continue;
        }
        if (block == kFile) out.files[file] += line + "\n";
        const std::string use = "Use: `";
        if (block == kText && line.rfind(use, 0) == 0 && line.size() > use.size() && line.back() == '`') {
            Example entry;
            for (const char c : heading)
                if (std::isalnum(static_cast<unsigned char>(c))) entry.name += c;
            entry.script = line.substr(use.size(), line.size() - use.size() - 1) + "\n";
            out.uses.push_back(entry);
        }
        if (block != kExample) continue;
        if (example.script.empty() && line == "// vexa-host --batch") example.batch = true;
        example.script += line + "\n";
        const std::string tag = "// writes:";
        if (trimmed(line).rfind(tag, 0) == 0) {
            std::istringstream words(trimmed(line).substr(tag.size()));
            for (std::string word; words >> word;) example.writes.push_back(word);
        }
    }
    return out;
}

class ReferenceExample : public ::testing::TestWithParam<Example> {};

TEST_P(ReferenceExample, RunsAsWrittenAndWritesItsFiles) {
    const Example& example = GetParam();
    // Each example runs from an empty project folder, as the reference says.
    const fs::path folder =
        fs::temp_directory_path() / ("nimbal-reference-" + example.name + "-" + std::to_string(getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    std::ofstream(folder / "example.vel") << example.script;
    for (const auto& [name, text] : readReference().files) std::ofstream(folder / name) << text;
    // vexa-host inherits the folder as its working folder, which is the
    // workspace it starts with.
    const fs::path before = fs::current_path();
    fs::current_path(folder);
    const hosttest::HostRun run = hosttest::runHost(std::string(example.batch ? "--batch " : "") + NIMBAL_PLUGIN +
                                                    " " + HOST_SCENES + "/main.vel -c 'source \"example.vel\"'");
    fs::current_path(before);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output.find("ERROR"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("// Error"), std::string::npos) << run.output;
    EXPECT_FALSE(example.writes.empty()) << "the example names no file it writes";
    for (const std::string& file : example.writes) EXPECT_TRUE(fs::is_regular_file(folder / file)) << file;
    fs::remove_all(folder);
}

std::string exampleName(const ::testing::TestParamInfo<Example>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(CommandReference, ReferenceExample, ::testing::ValuesIn(readReference().examples), exampleName);

// Every node type's line of VEL makes and wires what it says on the example
// scene: each attribute and node it names exists and each connection is
// made.
class ReferenceNodeUse : public ::testing::TestWithParam<Example> {};

TEST_P(ReferenceNodeUse, RunsAsWrittenAfterTheExampleScene) {
    const Example& use = GetParam();
    const fs::path folder = fs::temp_directory_path() / ("nimbal-reference-use-" + use.name + "-" + std::to_string(getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    std::ofstream(folder / "use.vel") << use.script;
    const hosttest::HostRun run = hosttest::runHost("--batch " + std::string(NIMBAL_PLUGIN) + " " + HOST_SCENES +
                                                    "/main.vel -c 'source \"" + (folder / "use.vel").string() + "\"'");
    EXPECT_EQ(run.exitCode, 0) << use.script << run.output;
    EXPECT_EQ(run.output.find("ERROR"), std::string::npos) << run.output;
    fs::remove_all(folder);
}

TEST(CommandReferenceNodeUses, EveryDocumentedNodeTypeHasALineOfVel) {
    const Reference reference = readReference();
    for (const char* type : kDocumentedNodeTypes) {
        if (std::string(type) == "kxrOptionsNode" || std::string(type) == "kxrBakeLayer") continue;
        const bool used = std::any_of(reference.uses.begin(), reference.uses.end(), [&](const Example& use) {
            return use.script.find("createNode " + std::string(type) + " ") != std::string::npos;
        });
        EXPECT_TRUE(used) << "no \"Use:\" line creates a " << type;
    }
}

INSTANTIATE_TEST_SUITE_P(CommandReference, ReferenceNodeUse, ::testing::ValuesIn(readReference().uses), exampleName);

} // namespace
