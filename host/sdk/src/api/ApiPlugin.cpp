// The plug-in registry and the loading of plug-in libraries.
#include "api/HostSession.h"
#include "vexa/VPxHwShaderNode.h"

#include <dlfcn.h>
#include <elf.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>

using namespace vexahost;

namespace {

// Loads plug-in libraries into the host, lets them register node types, shapes, commands and
// user-interface procedures, and takes these back on unload. LoadedPlugin::load checks the file,
// opens it, checks its version text and calls initializePlugin, which calls back into VFnPlugin;
// those methods hand the work to local helpers and put the answer on record. The state shared by
// all steps lives in the current scene: the plug-in list, the command map, the node types and
// typeUnderConstruction. Types and commands hold a plain pointer to their Plugin, and unload uses
// it to find what must go before the library is closed.
Plugin* pluginOf(const VObject& object) { return dynamic_cast<Plugin*>(object.impl()); }

// The answer for a call that Scene::injectFailure picked to fail, for example "registerUI failed
// (injected)".
VStatus injected(const char* call) { return VStatus(VStatus::kFailure, std::string(call) + " failed (injected)"); }

// Every registry call goes into the session's record with its answer.
VStatus recorded(RegistryCall call, VStatus status) {
    // The callers build the record before the outcome is known, so its status is filled in here.
    call.status = status;
    // The record is moved away, so call must not be used after this; status is a separate copy and
    // still goes back to the caller.
    if (currentScene().state.keepRecords) currentScene().state.registryCalls.push_back(std::move(call));
    return status;
}

// The user-interface procedure a plug-in registered for loading (`create`)
// or unloading, the batch one under --batch; as in the host, its failure
// is reported and does not stop the load or unload.
void runUIProcedure(const Plugin* plugin, bool create) {
    // The list has four texts once setUI has succeeded; any other size means there is nothing to
    // run.
    if (!plugin || plugin->ui.size() != 4) return;
    // The order is the one setUI stores: create, remove, batch create, batch remove. Unloading
    // under --batch gives 2 + 1 = 3, the batch remove procedure.
    const std::string& text = plugin->ui[(currentScene().state.batch ? 2 : 0) + (create ? 0 : 1)];
    // Only the first two texts are mandatory in setUI, so a batch text may be empty and then
    // nothing runs.
    if (text.empty()) return;
    VelValue result;
    if (!currentVel().run(text, result))
        currentScene().message(HostMessage::kWarning, "the user-interface procedure " + text + " of " + plugin->name + " failed");
}

// The loader maps what the program headers name; a truncated file would be
// mapped past its end and fault on first touch. So the ELF header and every
// program header, and each segment's file bytes, must lie inside the file.
template <class Ehdr, class Phdr>
bool segmentsInside(std::ifstream& in, std::uint64_t size, std::string& why) {
    Ehdr header{};
    // checkElfFile has already read the identification bytes, and the header starts with those
    // same bytes, so reading begins again at 0.
    in.seekg(0);
    if (size < sizeof header || !in.read(reinterpret_cast<char*>(&header), sizeof header)) {
        why = "the ELF header is cut short";
        return false;
    }
    // The loop below reads the entries back to back as Phdr, which only works if the file uses
    // exactly that entry size.
    if (header.e_phentsize != sizeof(Phdr) || header.e_phnum == 0) {
        why = "it has no program headers of the expected size";
        return false;
    }
    // Widened to 64 bits before multiplying. A table at offset 64 with 13 entries of 56 bytes ends
    // at 64 + 728 = 792.
    std::uint64_t end = static_cast<std::uint64_t>(header.e_phoff) + std::uint64_t{header.e_phnum} * sizeof(Phdr);
    // The offset is tested on its own because a huge e_phoff could wrap the sum round to a small
    // end.
    if (header.e_phoff > size || end > size) {
        why = "its program headers lie beyond the end of the file";
        return false;
    }
    in.seekg(static_cast<std::streamoff>(header.e_phoff));
    for (unsigned i = 0; i < header.e_phnum; ++i) {
        Phdr ph{};
        if (!in.read(reinterpret_cast<char*>(&ph), sizeof ph)) {
            why = "its program headers cannot be read";
            return false;
        }
        // Comparing with the room left avoids a sum that could overflow, and testing p_offset
        // first keeps the subtraction from wrapping. In a file of 1000 bytes, a segment at 800
        // with 300 file bytes fails, as 300 > 200. Entries other than PT_LOAD are not tested.
        if (ph.p_type == PT_LOAD && (ph.p_offset > size || ph.p_filesz > size - ph.p_offset)) {
            why = "segment " + std::to_string(i) + " lies beyond the end of the file (the file is truncated)";
            return false;
        }
    }
    return true;
}

// Runs before dlopen so that a damaged file ends in an error text instead of a fault inside the
// loader. The error is written only when the answer is false.
bool checkElfFile(const std::string& path, std::string& error) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        error = "cannot load " + path + ": not a regular file";
        return false;
    }
    // A failure here is left in ec and tested together with the stream below.
    std::uint64_t size = std::filesystem::file_size(path, ec);
    std::ifstream in(path, std::ios::binary);
    unsigned char ident[EI_NIDENT] = {};
    // A file shorter than EI_NIDENT bytes fails the read and is reported as not being ELF.
    if (ec || !in || !in.read(reinterpret_cast<char*>(ident), EI_NIDENT) ||
        std::memcmp(ident, ELFMAG, SELFMAG) != 0) {
        error = "cannot load " + path + ": not an ELF shared library";
        return false;
    }
    std::string why;
    // The class byte selects the header layout. A well-formed file of the other word size passes
    // here; it is dlopen that turns it down. The comma expression sets the reason and yields
    // false.
    bool ok = ident[EI_CLASS] == ELFCLASS64 ? segmentsInside<Elf64_Ehdr, Elf64_Phdr>(in, size, why)
            : ident[EI_CLASS] == ELFCLASS32 ? segmentsInside<Elf32_Ehdr, Elf32_Phdr>(in, size, why)
                                            : (why = "its ELF class is unknown", false);
    if (!ok) error = "cannot load " + path + ": " + why;
    return ok;
}

} // namespace

// Vendor and version are written to the shared Plugin, not to this object, so each further
// VFnPlugin made on the same plug-in overwrites both, a null becoming an empty text. The unnamed
// fourth argument is ignored.
VFnPlugin::VFnPlugin(const VObject& plugin, const char* vendor, const char* version, const char*, VStatus* status) {
    Plugin* p = pluginOf(plugin);
    VStatus s;
    if (p) {
        m_object = plugin;
        p->vendor = vendor ? vendor : "";
        p->version = version ? version : "";
    } else {
        s = VStatus(VStatus::kInvalidParameter, "object is not a plug-in");
    }
    if (status) *status = s;
}

// Gives the directory of the library, not the file: load() stores only the parent path.
VString VFnPlugin::loadPath(VStatus* status) const {
    Plugin* p = pluginOf(m_object);
    if (status) *status = p ? VStatus() : VStatus(VStatus::kInvalidParameter, "no plug-in");
    return p ? VString(p->path) : VString();
}

// Gives the library's file name without its .so ending, as load() derived it.
VString VFnPlugin::name(VStatus* status) const {
    Plugin* p = pluginOf(m_object);
    if (status) *status = p ? VStatus() : VStatus(VStatus::kInvalidParameter, "no plug-in");
    return p ? VString(p->name) : VString();
}

VString VFnPlugin::vendor(VStatus* status) const {
    Plugin* p = pluginOf(m_object);
    if (status) *status = p ? VStatus() : VStatus(VStatus::kInvalidParameter, "no plug-in");
    return p ? VString(p->vendor) : VString();
}

VString VFnPlugin::version(VStatus* status) const {
    Plugin* p = pluginOf(m_object);
    if (status) *status = p ? VStatus() : VStatus(VStatus::kInvalidParameter, "no plug-in");
    return p ? VString(p->version) : VString();
}

namespace {

// Shared by registerNode and registerShape. The new type is built privately, filled by the
// plug-in's own initialiser, and handed to the scene only if that succeeds, so a failed
// registration leaves no half-built type in the scene.
VStatus registerType(const VObject& pluginObject, const VString& typeName, const VTypeId& typeId, VCreatorFunction creator,
                     VInitializeFunction initialize, VCreatorFunction uiCreator, int pxKind,
                     const VString* classification, const char* call) {
    Scene& scene = currentScene();
    // Asked before the arguments are checked, so that a call with bad arguments also passes
    // through the injection hook.
    if (scene.injectFailure(call)) return injected(call);
    Plugin* plugin = pluginOf(pluginObject);
    if (!plugin) return VStatus(VStatus::kInvalidParameter, "no plug-in");
    if (typeName.str().empty() || !creator || !initialize)
        return VStatus(VStatus::kInvalidParameter, "a node type needs a name, a creator and an initialiser");
    if (scene.findType(typeName.str())) return VStatus(VStatus::kInvalidParameter, "node type " + typeName.str() + " exists already");
    if (scene.findType(typeId.id())) return VStatus(VStatus::kInvalidParameter, "node type id of " + typeName.str() + " is in use");
    // An initialiser that registers another type would replace the pointer its own addAttribute
    // calls depend on, so nesting is refused.
    if (scene.typeUnderConstruction) return VStatus(VStatus::kFailure, "a node type is being registered already");
    auto type = std::make_unique<NodeType>();
    type->name = typeName.str();
    type->id = typeId.id();
    // A plain pointer: the Plugin is kept alive by LoadedPlugin, and unload removes the types that
    // carry it before letting go.
    type->plugin = plugin;
    type->creator = creator;
    type->uiCreator = uiCreator;
    type->pxKind = pxKind;
    type->classification = classification ? classification->str() : "";
    // Plug-in nodes carry the attributes every node of their kind has.
    const char* base = "node";
    switch (pxKind) {
    case VPxNode::kObjectSet: type->apiType = VFn::kPluginObjectSet; type->fns = {VFn::kSet}; base = "objectSet"; break;
    case VPxNode::kHwShaderNode: type->apiType = VFn::kPluginHwShaderNode; base = "hwShader"; break;
    case VPxNode::kSurfaceShape: type->apiType = VFn::kPluginShape; type->fns = {VFn::kShape, VFn::kDagNode};
        type->dag = type->shape = true; base = "shape"; break;
    default: type->apiType = VFn::kPluginDependNode; break;
    }
    // Done before the initialiser runs, so that addAttribute sees the inherited names when it
    // looks for clashes. If the base type is not found the list simply starts empty.
    if (const NodeType* b = scene.findType(base)) type->attributes = b->attributes;
    if (pxKind == VPxNode::kHwShaderNode) {
        // The outputs every hardware shader shares, for its initialiser's attributeAffects.
        for (const auto& a : type->attributes) {
            // These are static members shared by all hardware shader types; each registration
            // points them at the attributes of the type being built, in time for its initialiser.
            if (a->longName == "outColor") VPxHwShaderNode::outColor = VObject(a);
            if (a->longName == "outTransparency") VPxHwShaderNode::outTransparency = VObject(a);
        }
    }
    // VPxNode::addAttribute and attributeAffects have no type argument and find their target
    // through this pointer. The local unique_ptr still owns the type.
    scene.typeUnderConstruction = type.get();
    VStatus s;
    // An exception must not leave this function, or the reset below would be skipped: the pointer
    // would dangle and every later registration would be refused.
    try {
        s = initialize();
    } catch (...) {
        s = VStatus(VStatus::kFailure, "the initialiser of " + typeName.str() + " threw");
    }
    scene.typeUnderConstruction = nullptr;
    // Returning here destroys the unfinished type and passes on the initialiser's own error.
    if (!s) return s;
    return scene.addType(std::move(type));
}

// Checks the name and enters the command in the scene's map under its owner, which removeCommand
// and unload later compare.
VStatus addCommand(const VObject& pluginObject, const VString& name, VCreatorFunction creator,
                   VCreateSyntaxFunction createSyntax) {
    Scene& scene = currentScene();
    if (scene.injectFailure("registerCommand")) return injected("registerCommand");
    Plugin* plugin = pluginOf(pluginObject);
    if (!plugin) return VStatus(VStatus::kInvalidParameter, "no plug-in");
    const std::string& n = name.str();
    // A letter or underscore first, then letters, digits or underscores: "bend_2" passes, "2bend"
    // does not. The casts are needed because the ctype functions are undefined for negative char
    // values.
    bool validName = !n.empty() && (std::isalpha(static_cast<unsigned char>(n[0])) || n[0] == '_') &&
                     std::all_of(n.begin(), n.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
    if (!validName || !creator) return VStatus(VStatus::kInvalidParameter, "a command needs a plain name and a creator");
    // Without this test the assignment to the map below would silently replace an existing entry.
    if (currentVel().isCommand(n)) return VStatus(VStatus::kInvalidParameter, "command " + n + " exists already");
    CommandEntry entry;
    entry.name = n;
    entry.creator = creator;
    entry.plugin = plugin;
    if (createSyntax) {
        // The syntax is built once, at registration, and kept with the entry.
        entry.syntax = createSyntax();
        entry.hasSyntaxFunction = true;
        // The lambda captures its own copy of the syntax, since the local entry is gone by the
        // time arguments are checked.
        entry.checkArguments = [syntax = entry.syntax](const std::vector<std::string>& tokens) {
            return checkFlagValues(syntax, VArgList(tokens));
        };
    }
    scene.state.commands[n] = entry;
    return VStatus::kSuccess;
}

} // namespace

VStatus VFnPlugin::registerNode(const VString& typeName, const VTypeId& typeId, VCreatorFunction creator,
                                VInitializeFunction initialize, VPxNode::Type type, const VString* classification) {
    // Built before anything is checked, so that refused calls are recorded with their arguments
    // too.
    RegistryCall call{"registerNode", typeName.str(), typeId.id(), type, classification ? classification->str() : "", {}};
    // Accepted kinds run from kDependNode up to but not including kLast. Surface shapes are left
    // out because they need a UI creator, which only registerShape takes.
    if (type == VPxNode::kSurfaceShape || type < VPxNode::kDependNode || type >= VPxNode::kLast) {
        (void)currentScene().injectFailure("registerNode");
        return recorded(std::move(call), VStatus(VStatus::kInvalidParameter, "unknown node kind for registerNode"));
    }
    // The arguments may be evaluated in either order, which does not matter as registerType never
    // touches call. The record is appended after the initialiser has finished.
    return recorded(std::move(call),
                    registerType(m_object, typeName, typeId, creator, initialize, nullptr, type, classification, "registerNode"));
}

VStatus VFnPlugin::registerShape(const VString& typeName, const VTypeId& typeId, VCreatorFunction creator,
                                 VInitializeFunction initialize, VCreatorFunction uiCreator, const VString* classification) {
    RegistryCall call{"registerShape", typeName.str(), typeId.id(), VPxNode::kSurfaceShape,
                      classification ? classification->str() : "", {}};
    // Refused before registerType is reached, so the injection hook is asked here instead.
    if (!uiCreator) {
        (void)currentScene().injectFailure("registerShape");
        return recorded(std::move(call), VStatus(VStatus::kInvalidParameter, "a shape needs a UI creator"));
    }
    return recorded(std::move(call), registerType(m_object, typeName, typeId, creator, initialize, uiCreator,
                                                  VPxNode::kSurfaceShape, classification, "registerShape"));
}

VStatus VFnPlugin::registerCommand(const VString& name, VCreatorFunction creator, VCreateSyntaxFunction createSyntax) {
    // A command has no type id or node kind; 0 and -1 fill those fields of the record.
    return recorded({"registerCommand", name.str(), 0, -1, "", {}}, addCommand(m_object, name, creator, createSyntax));
}

namespace {

// Only stores the procedure names. Nothing runs until load() has seen initializePlugin succeed, or
// until unload().
VStatus setUI(const VObject& pluginObject, const VString& create, const VString& remove, const VString& batchCreate,
              const VString& batchRemove) {
    Scene& scene = currentScene();
    if (scene.injectFailure("registerUI")) return injected("registerUI");
    Plugin* plugin = pluginOf(pluginObject);
    if (!plugin) return VStatus(VStatus::kInvalidParameter, "no plug-in");
    if (create.str().empty() || remove.str().empty())
        return VStatus(VStatus::kInvalidParameter, "registerUI needs a create and a remove procedure");
    // The order must match the index computed in runUIProcedure. A second call replaces the
    // earlier four texts.
    plugin->ui = {create.str(), remove.str(), batchCreate.str(), batchRemove.str()};
    return VStatus::kSuccess;
}

VStatus removeType(const VObject& pluginObject, const VTypeId& typeId) {
    Scene& scene = currentScene();
    if (scene.injectFailure("deregisterNode")) return injected("deregisterNode");
    const NodeType* type = scene.findType(typeId.id());
    // An unknown id and a type of another plug-in get the same answer.
    if (!type || type->plugin != pluginOf(pluginObject)) return VStatus(VStatus::kInvalidParameter, "no node type of this plug-in with this id");
    return scene.removeType(typeId.id());
}

VStatus removeCommand(const VObject& pluginObject, const VString& name) {
    Scene& scene = currentScene();
    if (scene.injectFailure("deregisterCommand")) return injected("deregisterCommand");
    auto it = scene.state.commands.find(name.str());
    // The owner is compared as well as the name, so one plug-in cannot remove a command registered
    // by another.
    if (it == scene.state.commands.end() || it->second.plugin != pluginOf(pluginObject))
        return VStatus(VStatus::kInvalidParameter, "no command " + name.str() + " of this plug-in");
    scene.state.commands.erase(it);
    return VStatus::kSuccess;
}

} // namespace

VStatus VFnPlugin::registerUI(const VString& create, const VString& remove, const VString& batchCreate,
                              const VString& batchRemove) {
    return recorded({"registerUI", create.str(), 0, -1, "", {}}, setUI(m_object, create, remove, batchCreate, batchRemove));
}

VStatus VFnPlugin::deregisterNode(const VTypeId& typeId) {
    // The name is looked up before the removal, as the type is gone afterwards; an unknown id is
    // recorded with an empty name.
    const NodeType* type = currentScene().findType(typeId.id());
    RegistryCall call{"deregisterNode", type ? type->name : "", typeId.id(), -1, "", {}};
    return recorded(std::move(call), removeType(m_object, typeId));
}

VStatus VFnPlugin::deregisterCommand(const VString& name) {
    return recorded({"deregisterCommand", name.str(), 0, -1, "", {}}, removeCommand(m_object, name));
}

// ---- loading

namespace {

using EntryPoint = VStatus (*)(VObject);

// The plug-in's version text must be digits; same length and the same
// first four digits (the API generation) as the host's, and not newer.
bool versionAccepted(const char* text, std::string& error) {
    const std::string host = VEXA_API_VERSION;
    // The text comes from the library and may lack a terminator, so at most 32 characters are
    // read.
    std::string v = text ? std::string(text, strnlen(text, 32)) : std::string();
    if (v.empty() || !std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        error = "the plug-in's VApiVersion is not a text of digits";
        return false;
    }
    // With equal lengths and digits only, comparing as text orders like comparing as numbers.
    // Against a host text of 12340200, 12340100 passes, 12340300 is newer and 12330200 differs in
    // the first four digits.
    if (v.size() != host.size() || v.compare(0, 4, host, 0, 4) != 0 || v > host) {
        error = "the plug-in was built for API version " + v + "; this host offers " + host;
        return false;
    }
    return true;
}

} // namespace

// On success this object owns the library handle and the Plugin. On failure the error text is
// filled in and whatever this call opened has been closed again.
VStatus LoadedPlugin::load(const std::string& path, std::string& error) {
    if (m_handle) {
        error = "a library is loaded already";
        return VStatus::kFailure;
    }
    // An empty name would make dlopen hand back the host program itself.
    if (path.empty()) {
        error = "cannot load a plug-in: the plug-in path is empty";
        return VStatus::kInvalidParameter;
    }
    Scene& scene = currentScene();
    std::error_code ec;
    // dlopen searches the library directories for a name without a slash; an absolute path makes
    // it open the very file that was checked.
    std::filesystem::path full = std::filesystem::absolute(path, ec);
    if (!checkElfFile(full.string(), error)) return VStatus::kFailure;
    // RTLD_NOW makes an unresolved function fail here rather than at its first call. RTLD_LOCAL
    // keeps one plug-in's symbols from being used to resolve those of another. The library's
    // static constructors run during this call, before the version check.
    void* handle = dlopen(full.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        error = std::string("cannot load ") + path + ": " + (why ? why : "unknown error");
        return VStatus::kFailure;
    }
    // dlsym gives the address of the symbol, so VApiVersion has to be a character array, not a
    // pointer to text.
    auto* version = static_cast<const char*>(dlsym(handle, "VApiVersion"));
    auto init = reinterpret_cast<EntryPoint>(dlsym(handle, "initializePlugin"));
    auto uninit = reinterpret_cast<EntryPoint>(dlsym(handle, "uninitializePlugin"));
    if (!version || !init || !uninit) {
        error = path + " lacks " + (!version ? "VApiVersion" : !init ? "initializePlugin" : "uninitializePlugin");
        dlclose(handle);
        return VStatus::kFailure;
    }
    // Checked before initializePlugin is called, so an unsuitable build never gets to register
    // anything through it.
    if (!versionAccepted(version, error)) {
        dlclose(handle);
        return VStatus::kFailure;
    }
    auto plugin = std::make_shared<Plugin>();
    plugin->path = full.parent_path().string();
    std::string base = full.filename().string();
    // "shade.so" becomes "shade"; a file called just ".so" keeps its name rather than ending up
    // with none.
    if (base.size() > 3 && base.compare(base.size() - 3, 3, ".so") == 0) base.resize(base.size() - 3);
    plugin->name = base;
    // This reference keeps the Plugin alive; the scene's list and the registered types and
    // commands hold plain pointers to it.
    m_plugin = VObject(plugin);
    m_handle = handle;
    // Listed before initialisation. unload() takes presence in this list as the sign that the
    // plug-in was initialised.
    scene.state.plugins.push_back(plugin.get());
    // initializePlugin runs on the host's main thread: that is this one.
    recordHostThread();
    VStatus s;
    try {
        s = init(m_plugin);
    } catch (...) {
        s = VStatus(VStatus::kFailure, "initializePlugin threw");
    }
    // Runs after initializePlugin because that is where registerUI stores the procedures.
    if (s) runUIProcedure(plugin.get(), true);
    if (!s) {
        error = "initializePlugin of " + path + " failed: " + s.errorString();
        // A plug-in that did not initialise is not uninitialised; what it
        // registered before failing is removed with the library.
        scene.state.plugins.erase(std::remove(scene.state.plugins.begin(), scene.state.plugins.end(), plugin.get()), scene.state.plugins.end());
        // A separate text, so that the error from initializePlugin is what the caller sees.
        std::string ignored;
        (void)unload(ignored);
        return s;
    }
    return s;
}

// Without a library this succeeds and does nothing, so repeated calls are allowed. A failing
// uninitializePlugin is reported, yet the clean-up and closing go ahead.
VStatus LoadedPlugin::unload(std::string& error) {
    if (!m_handle) return VStatus::kSuccess;
    Scene& scene = currentScene();
    Plugin* plugin = pluginOf(m_plugin);
    auto uninit = reinterpret_cast<EntryPoint>(dlsym(m_handle, "uninitializePlugin"));
    VStatus s;
    bool initialized = plugin && std::find(scene.state.plugins.begin(), scene.state.plugins.end(), plugin) != scene.state.plugins.end();
    if (uninit && initialized) {
        // Runs before uninitializePlugin, while the commands of the plug-in are still registered.
        runUIProcedure(plugin, false);
        try {
            s = uninit(m_plugin);
        } catch (...) {
            s = VStatus(VStatus::kFailure, "uninitializePlugin threw");
        }
        if (!s) error = "uninitializePlugin failed: " + s.errorString();
    }
    // Whatever the plug-in left registered goes now: its code leaves with the library.
    for (auto it = scene.state.commands.begin(); it != scene.state.commands.end();) {
        // erase returns the entry after the removed one, so the loop never advances from an erased
        // iterator.
        it = it->second.plugin == plugin ? scene.state.commands.erase(it) : std::next(it);
    }
    scene.removePluginTypes(plugin);
    scene.state.plugins.erase(std::remove(scene.state.plugins.begin(), scene.state.plugins.end(), plugin), scene.state.plugins.end());
    // Must follow the removals above: types and commands hold function pointers into the library.
    dlclose(m_handle);
    m_handle = nullptr;
    // Drops this object's hold on the Plugin, so it comes after the last comparison with the plain
    // pointer.
    m_plugin = VObject();
    // The recorded host thread stays as long as another plug-in is loaded.
    if (scene.state.plugins.empty()) clearHostThread();
    return s;
}

// There is no caller to report to, so the error text is dropped.
LoadedPlugin::~LoadedPlugin() {
    std::string error;
    (void)unload(error);
}
