// VEL commands that make and edit geometry: primitive meshes, UV and colour
// sets, UV moves, NURBS surfaces and their tessellation, subdivision cages.
#include "model/MeshData.h"
#include "model/MeshSets.h"
#include "model/Scene.h"
#include "vel/Vel.h"

#include <algorithm>
#include <cmath>

namespace vexahost {

namespace {

VStatus fail(const std::string& text) { return VStatus(VStatus::kFailure, text); }

// A positive number flag, or the fallback when absent.
bool numberFlag(const VelCall& call, const char* name, double fallback, double& value, std::string& error) {
    // An absent flag counts as success, so callers get the fallback and test a single return
    // value. The sign is not checked here: commands that need a positive size test it after this
    // call, and polyColorPerVertex takes alpha as given.
    value = fallback;
    if (!call.has(name)) return true;
    if (!parseNumber(call.flag(name), value)) {
        error = "-" + std::string(name) + " needs a number";
        return false;
    }
    return true;
}

// Reads a whole number by way of a double, so that 2.5 is refused instead of being cut to 2. The
// range test comes before the cast, which keeps the cast within int; it refuses infinity, and the
// floor comparison refuses NaN because NaN equals nothing. On failure value is left as the caller
// set it. The fallback goes through the same test, so it must lie in lo..hi.
bool countFlag(const VelCall& call, const char* name, int fallback, int lo, int hi, int& value, std::string& error) {
    double v = fallback;
    if (!numberFlag(call, name, fallback, v, error)) return false;
    if (v != std::floor(v) || v < lo || v > hi) {
        error = "-" + std::string(name) + " must be a whole number in " + std::to_string(lo) + ".." + std::to_string(hi);
        return false;
    }
    value = static_cast<int>(v);
    return true;
}

// Every value list a repeatable flag was given, in order.
std::vector<std::vector<std::string>> uses(const VelCall& call, const char* name) {
    // An absent flag gives an empty outer list, which callers take to mean "not given". Commands
    // whose flag makes sense once read just the first entry; surface walks the whole list.
    std::vector<std::vector<std::string>> out;
    auto range = call.flags.equal_range(name);
    for (auto it = range.first; it != range.second; ++it) out.push_back(it->second);
    return out;
}

// The mesh shape a VEL argument names: the shape or a transform with one.
Node* meshNamed(Scene& scene, const std::string& name, std::string& error) {
    Node* n = scene.findNode(name);
    if (!n) {
        error = "No object matches name: " + name;
        return nullptr;
    }
    // For a transform, the first child of mesh type decides, and later siblings are not looked at.
    // A transform with no such child falls through to the test on the node itself, which supplies
    // the error text.
    if (n->type->transform) {
        for (Node* c : n->children) {
            if (c->type->apiType == VFn::kMesh) return meshOf(c) ? c : nullptr;
        }
    }
    if (!meshOf(n)) {
        error = name + " is not a polygon mesh";
        return nullptr;
    }
    return n;
}

// Shared last step of the primitive commands, which have checked their sizes by the time they call
// it. Without -name the scene picks a unique name starting from base plus 1, such as pCube1; a
// given name is handed on as it is. The result lists the transform first and the shape second,
// taken from the created nodes.
VStatus makePrimitive(Vel& vel, const VelCall& call, VelValue& result, const std::string& base,
                      std::shared_ptr<MeshGeometry> mesh) {
    Scene& scene = vel.scene();
    std::string name = call.has("name") ? call.flag("name") : scene.uniqueName(base + "1");
    VStatus s;
    Node* shape = createMeshNode(scene, std::move(mesh), nullptr, name, "", s);
    if (!shape) return s;
    addToInitialShadingGroup(scene, shape);
    result = VelValue::fromStrings({shape->parents.front()->name, shape->name});
    return VStatus::kSuccess;
}

VStatus polyCube(Vel& vel, const VelCall& call, VelValue& result) {
    double w = 1, h = 1, d = 1;
    std::string error;
    if (!numberFlag(call, "width", 1, w, error) || !numberFlag(call, "height", 1, h, error) ||
        !numberFlag(call, "depth", 1, d, error))
        return fail(error);
    // Written as a negated "greater than" so that NaN fails too; a test for w <= 0 would let it
    // through, since comparisons with NaN are false.
    if (!(w > 0 && h > 0 && d > 0)) return fail("the sizes must be positive");
    return makePrimitive(vel, call, result, "pCube", makeCube(w, h, d));
}

VStatus polyPyramid(Vel& vel, const VelCall& call, VelValue& result) {
    double w = 1, h = 1;
    std::string error;
    if (!numberFlag(call, "width", 1, w, error) || !numberFlag(call, "height", 1, h, error)) return fail(error);
    if (!(w > 0 && h > 0)) return fail("the sizes must be positive");
    return makePrimitive(vel, call, result, "pPyramid", makePyramid(w, h));
}

VStatus polyPlane(Vel& vel, const VelCall& call, VelValue& result) {
    double w = 1, h = 1;
    int sx = 1, sy = 1;
    std::string error;
    // The checks are joined by ||, so the first bad flag stops the rest and its text is the one
    // left in error. Each subdivision count is limited to 1..1000 before makePlane sees it, which
    // bounds the size of the mesh one command can ask for.
    if (!numberFlag(call, "width", 1, w, error) || !numberFlag(call, "height", 1, h, error) ||
        !countFlag(call, "subdivisionsX", 1, 1, 1000, sx, error) || !countFlag(call, "subdivisionsY", 1, 1, 1000, sy, error))
        return fail(error);
    if (!(w > 0 && h > 0)) return fail("the sizes must be positive");
    return makePrimitive(vel, call, result, "pPlane", makePlane(w, h, sx, sy));
}

VStatus polySphere(Vel& vel, const VelCall& call, VelValue& result) {
    double r = 1;
    int sx = 20, sy = 20;
    std::string error;
    if (!numberFlag(call, "radius", 1, r, error) || !countFlag(call, "subdivisionsX", 20, 3, 1000, sx, error) ||
        !countFlag(call, "subdivisionsY", 20, 2, 1000, sy, error))
        return fail(error);
    if (!(r > 0)) return fail("the radius must be positive");
    return makePrimitive(vel, call, result, "pSphere", makeSphere(r, sx, sy));
}

// Queries or changes the UV sets of one mesh. The branches are tried in a fixed order, query,
// create, copy, then current, and the first one present wins. The -currentUVSet flag has two
// roles: with -query it asks for the current set's name, without it the set named by -uvSet
// becomes current.
VStatus polyUVSet(Vel& vel, const VelCall& call, VelValue& result) {
    if (call.args.size() != 1) return fail("one mesh expected");
    std::string error;
    Node* node = meshNamed(vel.scene(), call.args[0].text, error);
    if (!node) return fail(error);
    VFnMesh fn(node->object());
    std::string set = call.flag("uvSet");
    if (call.has("query")) {
        VStringArray names;
        if (call.has("currentUVSet")) {
            VString current;
            (void)fn.getCurrentUVSetName(current);
            result = VelValue::fromStrings({current.str()});
            return VStatus::kSuccess;
        }
        (void)fn.getUVSetNames(names);
        // Starting from an empty string list makes the result a list even when the mesh has no UV
        // sets.
        result = VelValue::fromStrings({});
        for (const VString& n : names.items()) result.strings.push_back(n.str());
        return VStatus::kSuccess;
    }
    // The name is required from here on and not earlier, so that a query works without -uvSet.
    if (set.empty()) return fail("-uvSet is required");
    if (call.has("create")) {
        VStatus s;
        // The name handed back is the one createUVSet returned, not the one asked for, so a script
        // should go on with the result.
        VString made = fn.createUVSet(set, &s);
        if (!s) return s;
        result = VelValue::fromStrings({made.str()});
        return VStatus::kSuccess;
    }
    if (call.has("copy")) {
        if (!call.has("newUVSet")) return fail("-copy needs -newUVSet");
        return fn.copyUVSet(set, call.flag("newUVSet"));
    }
    if (call.has("currentUVSet")) return fn.setCurrentUVSetName(set);
    return fail("no action given");
}

VStatus polyColorSet(Vel& vel, const VelCall& call, VelValue& result) {
    if (call.args.size() != 1) return fail("one mesh expected");
    std::string error;
    Node* node = meshNamed(vel.scene(), call.args[0].text, error);
    if (!node) return fail(error);
    VFnMesh fn(node->object());
    // Handled before -colorSet is read, so listing the names needs no set name. The edit branches
    // below follow the order create, delete, current, and the first one present wins.
    if (call.has("query")) {
        VStringArray names;
        (void)fn.getColorSetNames(names);
        result = VelValue::fromStrings({});
        for (const VString& n : names.items()) result.strings.push_back(n.str());
        return VStatus::kSuccess;
    }
    std::string set = call.flag("colorSet");
    if (set.empty()) return fail("-colorSet is required");
    if (call.has("create")) {
        // An ordinary set passes instance -1. With -perInstance the number comes from -instance,
        // which defaults to 0 and may run up to 1048576 (1 << 20).
        int instance = -1;
        std::string e;
        if (call.has("perInstance") && !countFlag(call, "instance", 0, 0, 1 << 20, instance, e)) return fail(e);
        VStatus s;
        VString made = fn.createColorSet(set, call.has("perInstance"), instance, &s);
        if (!s) return s;
        result = VelValue::fromStrings({made.str()});
        return VStatus::kSuccess;
    }
    if (call.has("delete")) return fn.deleteColorSet(set);
    if (call.has("currentColorSet")) return fn.setCurrentColorSetName(set);
    return fail("no action given");
}

// Gives every face corner of one mesh the same colour by building a full list of corners and
// passing it to setFaceVertexColors in one call. The colour is parsed completely before the mesh
// is touched, so a bad number changes nothing.
VStatus polyColorPerVertex(Vel& vel, const VelCall& call, VelValue&) {
    if (call.args.size() != 1) return fail("one mesh expected");
    std::string error;
    Node* node = meshNamed(vel.scene(), call.args[0].text, error);
    if (!node) return fail(error);
    auto rgb = uses(call, "rgb");
    if (rgb.empty() || rgb.front().size() != 3) return fail("-rgb needs three numbers");
    double c[3] = {0, 0, 0}, a = 1;
    for (int i = 0; i < 3; ++i) {
        if (!parseNumber(rgb.front()[static_cast<size_t>(i)], c[i])) return fail("-rgb needs three numbers");
    }
    if (!numberFlag(call, "alpha", 1, a, error)) return fail(error);
    MeshGeometry* mesh = meshOf(node);
    VColorArray colors;
    VIntArray faces, vertices;
    // The three arrays run in parallel, one entry per face corner, so a vertex shared by several
    // faces is listed once for each. offsets[f] is where face f starts in connects: for two quads
    // with offsets 0 and 4, corner 2 of face 1 reads connects[6], and the arrays end with 8
    // entries.
    for (size_t f = 0; f < mesh->counts.size(); ++f) {
        for (int k = 0; k < mesh->counts[f]; ++k) {
            colors.append(VColor(static_cast<float>(c[0]), static_cast<float>(c[1]), static_cast<float>(c[2]),
                                 static_cast<float>(a)));
            faces.append(static_cast<int>(f));
            vertices.append(mesh->connects[static_cast<size_t>(mesh->offsets[f] + k)]);
        }
    }
    return VFnMesh(node->object()).setFaceVertexColors(colors, faces, vertices);
}

// Scales the UVs about the pivot, then moves them: u' = u0 + (u − u0)·su + tu.
VStatus polyMoveUV(Vel& vel, const VelCall& call, VelValue&) {
    Scene& scene = vel.scene();
    // These defaults leave UVs unchanged: no move, scale 1, pivot at the origin. The pair helper
    // below keeps them when a flag is absent, so any mix of the three flags works.
    double t[2] = {0, 0}, s[2] = {1, 1}, p[2] = {0, 0};
    auto pair = [&](const char* flag, double out[2]) -> bool {
        auto values = uses(call, flag);
        if (values.empty()) return true;
        return values.front().size() == 2 && parseNumber(values.front()[0], out[0]) &&
               parseNumber(values.front()[1], out[1]);
    };
    if (!pair("translate", t) || !pair("scale", s) || !pair("pivot", p)) return fail("-t, -s and -pvt take two numbers");
    if (call.args.empty()) return fail("no UVs given");
    // Each argument is applied before the next one is parsed, so an error in the second argument
    // returns failure with the first argument's UVs already moved.
    for (const VelArg& arg : call.args) {
        Node* shape = nullptr;
        int instance = -1;
        std::vector<int> ids;
        std::string error;
        if (!parseComponent(scene, arg.text, "map", shape, instance, ids, error)) return fail(error);
        MeshGeometry* mesh = meshOf(shape);
        MeshGeometry::UVSet* set = mesh ? mesh->uvSet(mesh->currentUVSet) : nullptr;
        if (!set) return fail(arg.text + ": the mesh has no current UV set");
        // u and v are references into the mesh's current UV set, so the edit happens in place.
        // With pivot 0.5, scale 2 and translate 0.1, a u of 0.75 becomes 0.5 + 0.25 · 2 + 0.1 =
        // 1.1. The sum is done in double and narrowed to float at the end.
        for (int id : ids) {
            auto& u = set->u[static_cast<size_t>(id)];
            auto& v = set->v[static_cast<size_t>(id)];
            u = static_cast<float>(p[0] + (u - p[0]) * s[0] + t[0]);
            v = static_cast<float>(p[1] + (v - p[1]) * s[1] + t[1]);
        }
    }
    return VStatus::kSuccess;
}

// Makes a NURBS surface shape under a new transform.
VStatus makeSurface(Scene& scene, const std::string& wanted, std::shared_ptr<NurbsGeometry> surface, VelValue& result) {
    std::string error;
    // Checked before any node is created, so a malformed surface leaves the scene as it was.
    if (!surface->valid(error)) return fail(error);
    VStatus s;
    Node* transform = scene.createNode("transform", wanted, nullptr, s);
    if (!transform) return s;
    Node* shape = scene.createNode("nurbsSurface", "", transform, s);
    // The transform was made just for this shape, so it is deleted again when the shape cannot be
    // created; otherwise an empty transform would stay in the scene.
    if (!shape) {
        (void)scene.deleteNode(transform);
        return s;
    }
    shape->geometry = std::move(surface);
    addToInitialShadingGroup(scene, shape);
    result = VelValue::fromStrings({transform->name, shape->name});
    return VStatus::kSuccess;
}

// A flat patch facing +Y: width × width·lengthRatio, uniform clamped knots.
VStatus nurbsPlane(Vel& vel, const VelCall& call, VelValue& result) {
    double w = 1, ratio = 1;
    int degree = 3, spansU = 1, spansV = 1;
    std::string error;
    if (!numberFlag(call, "width", 1, w, error) || !numberFlag(call, "lengthRatio", 1, ratio, error) ||
        !countFlag(call, "degree", 3, 1, 7, degree, error) || !countFlag(call, "patchesU", 1, 1, 1000, spansU, error) ||
        !countFlag(call, "patchesV", 1, 1, 1000, spansV, error))
        return fail(error);
    if (!(w > 0 && ratio > 0)) return fail("the sizes must be positive");
    auto surface = std::make_shared<NurbsGeometry>();
    surface->degreeU = surface->degreeV = degree;
    // Builds the clamped knot list: 0, 1, … spans, with degree − 1 extra copies of each end value.
    // That makes spans + 2 · degree − 1 knots, one fewer at each end than the textbook form.
    // Degree 3 with one span gives 0 0 0 1 1 1, and degree 2 with two spans gives 0 0 1 2 2.
    auto knots = [&](int spans) {
        std::vector<double> k;
        for (int i = 0; i < degree - 1; ++i) k.push_back(0);
        for (int i = 0; i <= spans; ++i) k.push_back(i);
        for (int i = 0; i < degree - 1; ++i) k.push_back(spans);
        return k;
    };
    surface->knotsU = knots(spansU);
    surface->knotsV = knots(spansV);
    // Must agree with the knot count, which is cvs + degree − 1: degree 3 with one span has 4
    // control vertices and 6 knots.
    surface->cvsU = spansU + degree;
    surface->cvsV = spansV + degree;
    // Control vertices at the knots' Greville points keep the patch linear in u and v.
    auto greville = [&](const std::vector<double>& k, int i, int spans) {
        // Adds back the outermost knot at each end, then averages degree knots in a row and
        // divides by spans to get a position in 0..1. For degree 3 with one span, full is 0 0 0 0
        // 1 1 1 1, so the control vertices fall at 0, 1/3, 2/3 and 1. Evenly spaced control
        // vertices would not give a linear patch once a clamped surface of degree 2 or more has
        // several spans.
        std::vector<double> full = k;
        full.insert(full.begin(), k.front());
        full.push_back(k.back());
        double sum = 0;
        for (int j = 1; j <= degree; ++j) sum += full[static_cast<size_t>(i + j)];
        return sum / degree / spans;
    };
    double length = w * ratio;
    // V is the inner loop because control vertices are stored with v varying fastest. X grows with
    // u while Z falls from length / 2 to −length / 2 as v grows; this opposite direction is what
    // turns the u × v normal to +Y.
    for (int i = 0; i < surface->cvsU; ++i) {
        for (int j = 0; j < surface->cvsV; ++j) {
            double s = greville(surface->knotsU, i, spansU), t = greville(surface->knotsV, j, spansV);
            surface->cvs.emplace_back(-w / 2 + s * w, 0, length / 2 - t * length);
        }
    }
    std::string name = call.has("name") ? call.flag("name") : vel.scene().uniqueName("nurbsPlane1");
    return makeSurface(vel.scene(), name, surface, result);
}

// surface -du 3 -dv 3 -ku k … -kv k … -p x y z [w] … : control vertices with v varying fastest.
VStatus surface(Vel& vel, const VelCall& call, VelValue& result) {
    auto surface = std::make_shared<NurbsGeometry>();
    std::string error;
    if (!countFlag(call, "degreeU", 3, 1, 7, surface->degreeU, error) ||
        !countFlag(call, "degreeV", 3, 1, 7, surface->degreeV, error))
        return fail(error);
    // One loop fills both knot vectors, choosing the flag name by which vector k points at. Each
    // use of -ku or -kv adds one knot, in the order given.
    for (auto* k : {&surface->knotsU, &surface->knotsV}) {
        for (const auto& values : uses(call, k == &surface->knotsU ? "knotU" : "knotV")) {
            double v = 0;
            if (values.empty() || !parseNumber(values.front(), v)) return fail("a knot needs a number");
            k->push_back(v);
        }
    }
    auto points = uses(call, "point");
    auto weighted = uses(call, "pointWeight");
    // The two flags are gathered into separate lists, so the order between a -p and a -pw would be
    // lost; a surface therefore uses one form throughout.
    if (!points.empty() && !weighted.empty()) return fail("use -p or -pw, not both");
    for (const auto& values : points.empty() ? weighted : points) {
        // The weight starts at 1, which is what a three-number -p keeps. The array holds four
        // numbers to match the point:3 and pointWeight:4 counts in the registration below, so a
        // larger count there needs a larger array here.
        double c[4] = {0, 0, 0, 1};
        for (size_t i = 0; i < values.size(); ++i) {
            if (!parseNumber(values[i], c[i])) return fail("a control vertex needs numbers");
        }
        if (!(c[3] > 0)) return fail("control vertex weights must be positive");
        surface->cvs.emplace_back(c[0], c[1], c[2], c[3]);
    }
    // Derives the control vertex counts from the knots, the reverse of cvs + degree − 1: 6 knots
    // of degree 3 give 4. The size is cast to int before subtracting, so a missing knot list gives
    // −2 for degree 3 and is refused below instead of wrapping to a huge unsigned value.
    surface->cvsU = static_cast<int>(surface->knotsU.size()) - surface->degreeU + 1;
    surface->cvsV = static_cast<int>(surface->knotsV.size()) - surface->degreeV + 1;
    if (surface->cvsU < 1 || surface->cvsV < 1) return fail("too few knots for the degree");
    std::string name = call.has("name") ? call.flag("name") : vel.scene().uniqueName("surface1");
    return makeSurface(vel.scene(), name, surface, result);
}

// nurbsToPoly [-mrt 1] [-un n] [-vn n] -name N P: a mesh of the surface in
// world space under a new transform N, in the default shading group.
VStatus nurbsToPoly(Vel& vel, const VelCall& call, VelValue& result) {
    Scene& scene = vel.scene();
    if (call.args.size() != 1) return fail("one NURBS surface expected");
    // The path is kept beside the node because the world matrix depends on which parents lead to
    // the surface. A target containing | names one exact path; a plain name takes the first path
    // found, which matters when the surface is instanced.
    std::vector<Node*> path;
    Node* node = nullptr;
    const std::string& target = call.args[0].text;
    if (target.find('|') != std::string::npos) {
        if (scene.findPath(target, path)) node = path.back();
    } else {
        node = scene.findNode(target);
        if (node) {
            auto all = scene.pathsTo(node);
            if (!all.empty()) path = all.front();
        }
    }
    if (!node) return fail("No object matches name: " + target);
    // A transform is replaced by its first NURBS child, and that child is added to the path so
    // that the path still ends at the node being converted.
    if (node->type->transform) {
        for (Node* c : node->children) {
            if (nurbsOf(c)) {
                path.push_back(c);
                node = c;
                break;
            }
        }
    }
    NurbsGeometry* surface = nurbsOf(node);
    if (!surface) return fail(target + " is not a NURBS surface");
    // Segments per span, as the render tessellation's uniform default.
    int segU = 4, segV = 4;
    std::string error;
    if (!countFlag(call, "uNumber", 4, 1, 256, segU, error) || !countFlag(call, "vNumber", 4, 1, 256, segV, error))
        return fail(error);
    // Spans are control vertices minus degree, so 6 control vertices of degree 3 make 3 spans, and
    // the default of 4 segments gives 12 segments in that direction. Denser surfaces thus get
    // denser meshes from the same flags.
    int spansU = surface->cvsU - surface->degreeU, spansV = surface->cvsV - surface->degreeV;
    VMatrix world;
    // The path runs from the root down to the shape, and each local matrix is multiplied on the
    // left, so the product reads child first, root last. Swapping the operands would apply the
    // parents' transforms before the child's.
    for (Node* n : path) world = scene.localMatrix(n) * world;
    std::string name = call.has("name") ? call.flag("name") : "nurbsToPoly1";
    VStatus s;
    Node* shape = createMeshNode(scene, tessellateNurbs(*surface, segU * spansU, segV * spansV, world), nullptr,
                                 name, "", s);
    if (!shape) return s;
    addToInitialShadingGroup(scene, shape);
    // Returns the transform's name alone, unlike the primitive commands, which return the shape's
    // name as well.
    result = VelValue::fromStrings({shape->parents.front()->name});
    return VStatus::kSuccess;
}

// polyToSubdiv [-n N] mesh: a subdivision surface whose cage copies the mesh.
VStatus polyToSubdiv(Vel& vel, const VelCall& call, VelValue& result) {
    Scene& scene = vel.scene();
    if (call.args.size() != 1) return fail("one mesh expected");
    std::string error;
    Node* mesh = meshNamed(scene, call.args[0].text, error);
    if (!mesh) return fail(error);
    // Tested before any node is created, so an empty mesh leaves nothing behind. The dereference
    // relies on meshNamed returning a node that has mesh data.
    if (meshOf(mesh)->counts.empty()) return fail(call.args[0].text + " has no polygons");
    VStatus s;
    Node* transform = scene.createNode("transform", call.has("name") ? call.flag("name") : "polyToSubd1", nullptr, s);
    if (!transform) return s;
    Node* shape = scene.createNode("subdiv", "", transform, s);
    // Removes the transform made a moment ago, as makeSurface does, so a failure leaves no empty
    // transform.
    if (!shape) {
        (void)scene.deleteNode(transform);
        return s;
    }
    auto subd = std::make_shared<SubdGeometry>();
    // The cage gets its own copy, so the new shape does not share the source mesh's geometry
    // object. The points are taken as stored in the mesh, with no matrix applied, whereas
    // nurbsToPoly bakes in the world matrix.
    subd->cage = meshOf(mesh)->copy();
    shape->geometry = subd;
    addToInitialShadingGroup(scene, shape);
    result = VelValue::fromStrings({transform->name, shape->name});
    return VStatus::kSuccess;
}

} // namespace

// Registers each command with its flags, written as short/long name and, after the colon, how many
// values one use takes; a flag with no colon is a plain switch. The commands look flags up by the
// long name, so changing that half means changing the matching has, flag or uses call too.
void addVelGeometryBuiltins(Vel& vel) {
    vel.addBuiltin("polyCube", polyCube, {"w/width:1", "h/height:1", "d/depth:1", "n/name:1", "ch/constructionHistory:?"});
    vel.addBuiltin("polyPyramid", polyPyramid, {"w/width:1", "h/height:1", "n/name:1", "ch/constructionHistory:?"});
    vel.addBuiltin("polyPlane", polyPlane,
                   {"w/width:1", "h/height:1", "sx/subdivisionsX:1", "sy/subdivisionsY:1", "n/name:1",
                    "ch/constructionHistory:?"});
    vel.addBuiltin("polySphere", polySphere,
                   {"r/radius:1", "sx/subdivisionsX:1", "sy/subdivisionsY:1", "n/name:1", "ch/constructionHistory:?"});
    vel.addBuiltin("polyUVSet", polyUVSet,
                   {"cr/create", "cp/copy", "cuv/currentUVSet", "uvs/uvSet:1", "nuv/newUVSet:1", "q/query",
                    "auv/allUVSets"});
    vel.addBuiltin("polyColorSet", polyColorSet,
                   {"cr/create", "d/delete", "ccs/currentColorSet", "cs/colorSet:1", "pi/perInstance", "i/instance:1",
                    "q/query", "acs/allColorSets"});
    vel.addBuiltin("polyColorPerVertex", polyColorPerVertex, {"rgb/rgb:3", "a/alpha:1", "cdo/colorDisplayOption"});
    vel.addBuiltin("polyMoveUV", polyMoveUV, {"t/translate:2", "s/scale:2", "pvt/pivot:2", "ch/constructionHistory:?"});
    vel.addBuiltin("nurbsPlane", nurbsPlane,
                   {"w/width:1", "lr/lengthRatio:1", "d/degree:1", "u/patchesU:1", "v/patchesV:1", "n/name:1",
                    "ch/constructionHistory:?"});
    // Knots take one value per use, so a knot vector is written as a run of repeated -ku or -kv
    // flags, and the points likewise as repeated -p or -pw.
    vel.addBuiltin("surface", surface,
                   {"du/degreeU:1", "dv/degreeV:1", "ku/knotU:1", "kv/knotV:1", "p/point:3", "pw/pointWeight:4",
                    "n/name:1"});
    vel.addBuiltin("nurbsToPoly", nurbsToPoly,
                   {"mrt/matchRenderTessellation:?", "n/name:1", "un/uNumber:1", "vn/vNumber:1", "f/format:1",
                    "pt/polygonType:1", "ch/constructionHistory:?"});
    vel.addBuiltin("polyToSubdiv", polyToSubdiv, {"n/name:1", "ch/constructionHistory:?"});
}

} // namespace vexahost
