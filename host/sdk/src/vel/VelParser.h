// The parsed form of a VEL text: a pool of nodes the interpreter walks,
// made by parsing the whole text first.
#pragma once

#include "vexa/VTypes.h"

#include <string>
#include <vector>

namespace vexahost {

// One node of a parsed text. Statements: kBlock (kids), kCommand (text =
// name, kids = arguments, `function` for name(a, b)), kProc, kIf (a, b, c),
// kFor (a init, b condition, c step, d body), kForIn (text = variable, a =
// list, d = body), kDeclare (type, names, kids = initialisers or -1),
// kAssign (text = variable, type = operator, a), kReturn (a or -1), kEmpty.
// Expressions: kWord (unquoted), kString, kVariable, kList (kids), kCall
// (text, kids), kBackquote (a = the inner block), kUnary (type, a),
// kBinary (type, a, b).
struct VelNode {
    enum Kind { kBlock, kCommand, kProc, kIf, kFor, kForIn, kDeclare, kAssign, kReturn, kEmpty,
                kWord, kString, kVariable, kList, kCall, kBackquote, kUnary, kBinary };
    Kind kind = kEmpty;
    std::string text, type;
    int line = 0;
    int a = -1, b = -1, c = -1, d = -1;
    bool function = false;
    std::vector<int> kids;
    std::vector<std::string> names, types;
};

struct VelProgram {
    std::vector<VelNode> nodes;
    int root = -1;
    std::string source;
};

// Parses `text` whole into `program` (its nodes appended) and sets `root`
// to its block. A failure names the problem; `line` is where it was found.
VStatus parseVel(const std::string& text, VelProgram& program, int& root, int& line);

VStatus velError(const std::string& text);
VStatus unsupportedConstruct(const std::string& what);
// An int value, which is held in a double, as a long long: a value past
// either end of the range is held at that end, NaN gives 0.
long long velWholeNumber(double value);
// "string", "int", "float" and their "[]" arrays.
bool isVelTypeName(const std::string& word);
bool isVelArrayType(const std::string& type);

} // namespace vexahost
