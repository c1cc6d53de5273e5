// Render layers, the render view with its record, the common render
// settings and image names, exact file names and render progress.
#include "api/NodeValues.h"
#include "api/HostSession.h"
#include "vexa/VRender.h"
#include "vexahost/RenderRecord.h"

#include <png.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace vexahost;

namespace {

// Lets a method set its optional status and return its fallback value in a single return
// statement. A null status pointer is accepted, and the value is then the caller's sole sign of
// failure.
template <class T>
T failed(VStatus* status, VStatus::VStatusCode code, const std::string& text, T value) {
    if (status) *status = VStatus(code, text);
    return value;
}

// The picture writer's staging names: the target's name, this marker, then
// the six letters or digits mkstemp chose.
constexpr const char* kStagingMarker = ".vexa-";
// Must equal the number of X characters handed to mkstemp, which wants six at the end of its
// template. The sweep uses the same number to recognise the names, so both sides read it from
// here.
constexpr size_t kStagingLetters = 6;
// Where the file system keeps no locks: a staging file this long untouched
// belongs to no live writer.
constexpr time_t kStaleSeconds = 3600;

// Checks the name from its end. For "a.png.vexa-Ab12Cd" the size is 17 and the marker and letters
// take 6 each, so the marker must start at 5. A name made of the marker and letters alone is
// refused, because a staging name has a target's name in front. A loose match here would let the
// sweep delete a user's file.
bool isStagingName(const std::string& name) {
    const size_t marker = std::string(kStagingMarker).size();
    if (name.size() <= marker + kStagingLetters) return false;
    const size_t at = name.size() - kStagingLetters - marker;
    if (name.compare(at, marker, kStagingMarker) != 0) return false;
    return std::all_of(name.end() - kStagingLetters, name.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

// Removes from `folder` the staging files of writers that were killed before
// their rename, for any picture: a live writer holds its own locked.
void removeAbandonedStagingFiles(const std::string& folder) {
    // An unreadable folder ends the sweep silently. Tidying up is a side job, and the attempt to
    // create the staging file reports a bad folder itself.
    DIR* dir = opendir(folder.c_str());
    if (!dir) return;
    while (const dirent* entry = readdir(dir)) {
        if (!isStagingName(entry->d_name)) continue;
        const std::string path = folder + "/" + entry->d_name;
        // O_NOFOLLOW refuses a symbolic link with a matching name, and O_NONBLOCK keeps the open
        // from hanging on a pipe. The regular file check below then turns away whatever else is
        // not a plain file.
        const int file = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (file < 0) continue;
        struct stat opened {}, named {};
        bool abandoned = false;
        if (fstat(file, &opened) == 0 && S_ISREG(opened.st_mode)) {
            // Getting the lock without waiting shows that no writer holds it. EWOULDBLOCK means a
            // live writer does, so the file stays. Another error means that locking does not work
            // here, and the age of the file decides instead.
            if (flock(file, LOCK_EX | LOCK_NB) == 0)
                abandoned = true;
            else if (errno != EWOULDBLOCK)
                abandoned = time(nullptr) - opened.st_mtime > kStaleSeconds;
        }
        // The name may have gone to a new file since it was opened.
        if (abandoned && lstat(path.c_str(), &named) == 0 && named.st_ino == opened.st_ino &&
            named.st_dev == opened.st_dev)
            unlink(path.c_str());
        // Closing also drops the lock the sweep may have taken, so it has to come after the
        // unlink. Released earlier, the lock would no longer cover the comparison of the two
        // inodes.
        close(file);
    }
    closedir(dir);
}

// A new staging file beside `target`, locked while it lives; -1 when none
// can be made.
int createStagingFile(const std::string& target, std::string& staging) {
    // A new round is needed when a sweep in another process takes the file between mkstemp and
    // flock. The limit of 16 keeps repeated bad luck from looping forever.
    for (int attempt = 0; attempt < 16; ++attempt) {
        // The template is rebuilt on each round because mkstemp overwrites the X characters in
        // place. Staying in the target's folder keeps both names on one file system, which the
        // later rename depends on.
        staging = target + kStagingMarker + std::string(kStagingLetters, 'X');
        const int descriptor = mkstemp(staging.data());
        if (descriptor < 0) return -1;
        (void)flock(descriptor, LOCK_EX);
        // Another writer's sweep may have removed it before the lock.
        struct stat opened {}, named {};
        // Compares the open file with what the name leads to now. If the name is gone or belongs
        // to another inode, the lock guards a file nobody can rename, so the descriptor is given
        // up and a new one made.
        if (fstat(descriptor, &opened) == 0 && lstat(staging.c_str(), &named) == 0 &&
            named.st_ino == opened.st_ino && named.st_dev == opened.st_dev)
            return descriptor;
        close(descriptor);
    }
    return -1;
}

// A node that has the name but another type counts as not found, so callers need just a null
// check.
Node* renderLayerNamed(const std::string& name) {
    Node* n = currentScene().findNode(name);
    return n && n->type->name == "renderLayer" ? n : nullptr;
}

} // namespace

// ---- render layers

VFnRenderLayer::VFnRenderLayer(const VObject& layer, VStatus* status) {
    VStatus s = setObject(layer);
    if (status) *status = s;
}

// A wrong object also clears the one held before. Later calls then fail for want of a layer
// instead of answering for the previous one.
VStatus VFnRenderLayer::setObject(const VObject& layer) {
    Node* n = asNode(layer);
    if (!n || n->type->name != "renderLayer") {
        m_object = VObject();
        return VStatus(VStatus::kInvalidParameter, "object is not a render layer");
    }
    m_object = layer;
    return VStatus::kSuccess;
}

// The scene stores the current layer by name, so it is looked up anew on each call. A name that no
// longer leads to a render layer gives kNotFound and a null object.
VObject VFnRenderLayer::currentLayer(VStatus* status) {
    Node* n = renderLayerNamed(currentScene().currentRenderLayer);
    if (!n) return failed(status, VStatus::kNotFound, "the current render layer is gone", VObject());
    if (status) *status = VStatus::kSuccess;
    return n->object();
}

VObject VFnRenderLayer::defaultRenderLayer(VStatus* status) {
    Node* n = renderLayerNamed("defaultRenderLayer");
    if (!n) return failed(status, VStatus::kNotFound, "no default render layer", VObject());
    if (status) *status = VStatus::kSuccess;
    return n->object();
}

// An unknown name is an answer and not an error: the status is success and the object is null.
// Callers have to test the object.
VObject VFnRenderLayer::findLayerByName(const VString& name, VStatus* status) {
    if (status) *status = VStatus::kSuccess;
    Node* n = renderLayerNamed(name.str());
    return n ? n->object() : VObject();
}

// The order comes from the manager's renderLayerId indices and not from the order of the
// connections. The map sorts by index, so layers connected at 2, 0 and 5 are returned as 0, 2, 5.
// The array is emptied before the manager is looked up, so it is empty on failure too.
VStatus VFnRenderLayer::listAllRenderLayers(VObjectArray& layers) {
    Scene& scene = currentScene();
    layers.clear();
    Node* manager = scene.findNode("renderLayerManager");
    if (!manager) return VStatus(VStatus::kNotFound, "no renderLayerManager");
    std::map<int, Node*> byIndex;
    for (const Connection& c : scene.connectionsOf(manager)) {
        if (c.src.node == manager && c.src.attr->longName == "renderLayerId" && !c.src.indices.empty() &&
            c.dst.node->type->name == "renderLayer")
            byIndex[c.src.indices[0]] = c.dst.node;
    }
    for (const auto& [index, layer] : byIndex) layers.append(layer->object());
    return VStatus::kSuccess;
}

bool VFnRenderLayer::inLayer(const VDagPath& path, VStatus* status) const {
    Node* layer = asNode(m_object);
    if (!layer) return failed(status, VStatus::kInvalidParameter, "no render layer", false);
    if (!path.isValid()) return failed(status, VStatus::kInvalidParameter, "invalid DAG path", false);
    if (status) *status = VStatus::kSuccess;
    // The default layer holds everything without keeping a member list, so its members are not
    // consulted.
    if (layer->name == "defaultRenderLayer") return true;
    // A member brings everything below it.
    for (const VObject& n : path.nodes()) {
        // Looks for each node along the path in the member list. With a group as member, a shape
        // below it is found through the group even though the shape itself is not listed.
        if (std::find(layer->members.begin(), layer->members.end(), n) != layer->members.end()) return true;
    }
    return false;
}

bool VFnRenderLayer::inCurrentRenderLayer(const VDagPath& path, VStatus* status) const {
    VStatus s;
    // The argument is evaluated first and the constructor then writes the same status, so the test
    // below sees the constructor's verdict. A missing current layer arrives there as a null object
    // and fails as well.
    VFnRenderLayer current(currentLayer(&s), &s);
    if (!s) return failed(status, s.statusCode(), s.errorString(), false);
    return current.inLayer(path, status);
}

VStatus VFnRenderLayer::layerMembers(VDagPathArray& shapes) const {
    if (!asNode(m_object)) return VStatus(VStatus::kInvalidParameter, "no render layer");
    shapes.clear();
    // Walks the shapes of the whole scene and asks inLayer for each path, so members that are
    // groups are resolved to the shapes below them. The cost grows with the scene and not with the
    // size of the layer.
    for (VItDag it(VItDag::kDepthFirst, VFn::kShape); !it.isDone(); (void)it.next()) {
        VDagPath path;
        (void)it.getPath(path);
        if (inLayer(path)) shapes.append(path);
    }
    return VStatus::kSuccess;
}

// ---- render view and its record

namespace {

// What the render view and the record keep between calls. The image serves the view itself, while
// the calls, progress and sampler batches are filled just when records are kept. The mark is left,
// right, bottom, top, and counts only while `marked` is set.
struct RenderState {
    RenderViewImage image;
    std::vector<std::string> calls;
    std::vector<std::pair<std::string, int>> progress;
    std::vector<int> samplerBatches;
    bool marked = false;
    unsigned mark[4] = {0, 0, 0, 0};
};

// One state for the whole process, built on first use. The references that RenderRecord hands out
// point into it, so they show later changes, and clear() empties what they refer to.
RenderState& state() {
    static RenderState s;
    return s;
}

// Images larger than this are refused before any allocation.
constexpr unsigned kMaxViewSide = 16384;

// Writes the bounds in the order left, right, bottom, top, which is the order of the public calls.
// The recorded call texts depend on it.
std::string rect(unsigned l, unsigned r, unsigned b, unsigned t) {
    return std::to_string(l) + " " + std::to_string(r) + " " + std::to_string(b) + " " + std::to_string(t);
}

// Read from the render threads too (updatePixels): the switch is set
// before any plug-in runs.
bool keepRecords() { return HostSession::current().scene.state.keepRecords; }

// Passes the status through unchanged, so that a method can record and return in one statement. A
// failed call is logged with its reason, as in "endRender failed: no render is running".
VStatus recorded(const std::string& call, VStatus status) {
    if (keepRecords()) state().calls.push_back(status ? call : call + " failed: " + status.errorString());
    return status;
}

VStatus noView() { return VStatus(VStatus::kFailure, "there is no render view in batch mode"); }

// Prepares the buffer for both kinds of render. The old pixels survive when `keep` is set and the
// size is unchanged; otherwise the buffer becomes zeros. At the largest size, 16384 by 16384 with
// 4 bytes a pixel, it takes 1 GiB. A refused size leaves the previous image and its flags alone.
VStatus startImage(unsigned width, unsigned height, bool keep) {
    if (width == 0 || height == 0 || width > kMaxViewSide || height > kMaxViewSide)
        return VStatus(VStatus::kInvalidParameter, "image size out of range");
    RenderViewImage& im = state().image;
    bool same = im.width == width && im.height == height && !im.rgba.empty();
    // The product is computed in size_t from its first factor on, so it does not wrap in unsigned
    // arithmetic.
    if (!same || !keep) im.rgba.assign(size_t(width) * height * 4, 0);
    im.width = width;
    im.height = height;
    im.started = true;
    im.ended = false;
    return VStatus::kSuccess;
}

// The bounds are inclusive, so the right edge of an image 100 wide is 99. Testing right and top
// against the size is enough, because left and bottom are not greater than they are.
bool insideImage(unsigned l, unsigned r, unsigned b, unsigned t) {
    const RenderViewImage& im = state().image;
    return l <= r && b <= t && r < im.width && t < im.height;
}

// HDR values use 1.0 as full intensity and are scaled by 255, the others are already on the 0 to
// 255 scale. The fraction is cut off: 0.5 in HDR gives 127.5 and is stored as 127. The limits are
// applied before the cast, since converting a float outside the range of the target type is
// undefined.
unsigned char toByte(float v, bool hdr) {
    double x = hdr ? double(v) * 255.0 : double(v);
    if (!(x > 0)) return 0; // negative and not-a-number
    return x >= 255 ? 255 : static_cast<unsigned char>(x);
}

} // namespace

namespace vexahost {

const RenderViewImage& RenderRecord::image() { return state().image; }
const std::vector<std::string>& RenderRecord::viewCalls() { return state().calls; }
const std::vector<std::pair<std::string, int>>& RenderRecord::progress() { return state().progress; }
const std::vector<int>& RenderRecord::samplerBatches() { return state().samplerBatches; }
void recordSamplerBatch(int samples) {
    if (keepRecords()) state().samplerBatches.push_back(samples);
}

// Stores the region that getRenderRegion returns in place of the full resolution. The values are
// kept as given, without a check against any image size.
void RenderRecord::markRegion(unsigned left, unsigned right, unsigned bottom, unsigned top) {
    state().marked = true;
    unsigned m[4] = {left, right, bottom, top};
    std::copy(m, m + 4, state().mark);
}

// Resets the image and the marked region along with the logs, so after this a render has to be
// started again before updatePixels is accepted.
void RenderRecord::clear() { state() = RenderState(); }

// The size check covers a view that was never started. An unfinished render can be saved too,
// since neither the started nor the ended flag is consulted.
bool RenderRecord::savePng(const std::string& path, std::string& error) {
    const RenderViewImage& im = state().image;
    if (im.width == 0 || im.rgba.size() != size_t(im.width) * im.height * 4) {
        error = "the render view holds no image";
        return false;
    }
    return writePng(path, im.width, im.height, im.rgba, error);
}

// Writes an 8-bit RGBA picture by way of a locked staging file: sweep old ones, create, set the
// mode, encode, flush, close, rename, and only then unlock. On failure the staging file is
// unlinked and `error` is filled in. The pixels must be tightly packed, four bytes each, with the
// bottom row first.
bool RenderRecord::writePng(const std::string& path, unsigned width, unsigned height,
                            const std::vector<unsigned char>& rgba, std::string& error) {
    if (width == 0 || rgba.size() != size_t(width) * height * 4) {
        error = "the image is empty or its size does not match";
        return false;
    }
    // Written beside the picture and renamed over it once complete, so that
    // a full disk or a kill leaves the old picture whole. A link is followed:
    // its target is replaced, not the link.
    std::error_code ec;
    std::string target = path;
    // The link is resolved before the staging file is made, so that the file lands beside the real
    // picture and the rename stays within one folder. If the link cannot be resolved, the given
    // path itself remains the target.
    if (std::filesystem::is_symlink(target, ec)) {
        const std::filesystem::path resolved = std::filesystem::canonical(target, ec);
        if (!ec) target = resolved.string();
    }
    const std::filesystem::path folder = std::filesystem::path(target).parent_path();
    // A bare file name has an empty parent path, which opendir could not open, so the current
    // folder is named explicitly.
    removeAbandonedStagingFiles(folder.empty() ? "." : folder.string());
    std::string staging;
    const int descriptor = createStagingFile(target, staging);
    if (descriptor < 0) {
        error = "cannot open " + path + " for writing";
        return false;
    }
    // The mode of the picture it replaces, else that of a new file.
    struct stat old {};
    // mkstemp creates its file readable and writable by the owner alone. Without setting the mode
    // here, the rename would leave the picture closed to other users.
    if (stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
        (void)fchmod(descriptor, old.st_mode & 07777);
    } else {
        // The umask can be read only by setting it, so it is set to 0 and put back at once. With a
        // umask of 022 the new picture gets mode 0644.
        const mode_t mask = umask(0);
        umask(mask);
        (void)fchmod(descriptor, 0666 & ~mask);
    }
    // Holds the lock past the stream's close until the rename is done, so
    // that no other writer's sweep takes the finished file for a dead one's.
    const int guard = dup(descriptor);
    // From here the stream owns the descriptor and fclose closes it. When fdopen fails the
    // ownership has not passed, so the branch below closes it by hand.
    FILE* file = fdopen(descriptor, "wb");
    if (!file) {
        close(descriptor);
        unlink(staging.c_str());
        if (guard >= 0) close(guard);
        error = "cannot open " + path + " for writing";
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // It is volatile because a local variable changed after setjmp has no defined value after the
    // jump otherwise.
    volatile bool ok = png && info; // set again after a longjmp
    // libpng reports failures by jumping back here.
    if (ok && setjmp(png_jmpbuf(png))) ok = false;
    else if (ok) {
        png_init_io(png, file);
        png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        // The view's row 0 is the bottom; a PNG starts at the top.
        for (unsigned y = height; y-- > 0;)
            png_write_row(png, const_cast<png_bytep>(rgba.data() + size_t(y) * width * 4));
        png_write_end(png, info);
    }
    // Runs on success and after a jump alike. It accepts null pointers, which covers the case
    // where libpng could not create one of its structures.
    png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
    // Buffered output may meet a full disk as late as the flush or the close, so both results
    // count. The rename must wait for them, or a truncated file would replace the good picture.
    if (std::fflush(file) != 0 || std::ferror(file)) ok = false;
    if (std::fclose(file) != 0) ok = false;
    if (ok && std::rename(staging.c_str(), target.c_str()) != 0) ok = false;
    if (!ok) {
        unlink(staging.c_str());
        error = "writing " + path + " failed";
    }
    // Releases the lock last, after the rename or the unlink. The duplicate shares the lock with
    // the closed descriptor, so the lock lasts until this close. A failed dup gives -1, and the
    // picture is still written.
    if (guard >= 0) close(guard);
    return ok;
}

} // namespace vexahost

bool VRenderView::doesRenderEditorExist() { return !currentScene().state.batch; }

// Starts a render of the full image, so the region that updatePixels accepts is the whole of it.
// In batch mode the call fails but is still recorded.
VStatus VRenderView::startRender(unsigned width, unsigned height, bool doNotClearBackground, bool) {
    std::string call = "startRender " + std::to_string(width) + " " + std::to_string(height);
    if (currentScene().state.batch) return recorded(call, noView());
    VStatus s = startImage(width, height, doNotClearBackground);
    if (s) {
        RenderViewImage& im = state().image;
        im.left = 0;
        // The bounds are inclusive. The subtraction cannot wrap, because startImage has already
        // refused a width or height of 0.
        im.right = width - 1;
        im.bottom = 0;
        im.top = height - 1;
    }
    return recorded(call, s);
}

VStatus VRenderView::startRegionRender(unsigned width, unsigned height, unsigned left, unsigned right,
                                       unsigned bottom, unsigned top, bool doNotClearBackground, bool) {
    std::string call = "startRegionRender " + std::to_string(width) + " " + std::to_string(height) + " " +
                       rect(left, right, bottom, top);
    if (currentScene().state.batch) return recorded(call, noView());
    // Checked before startImage, so a bad region leaves the current image untouched. It also keeps
    // the clearing loop below inside the buffer.
    if (left > right || bottom > top || right >= width || top >= height)
        return recorded(call, VStatus(VStatus::kInvalidParameter, "the region is not inside the image"));
    // Outside the region the previous image of the same size stays.
    VStatus s = startImage(width, height, true);
    if (!s) return recorded(call, s);
    RenderViewImage& im = state().image;
    im.left = left;
    im.right = right;
    im.bottom = bottom;
    im.top = top;
    // Clears the region and nothing else, row by row. For width 100, left 10 and right 19, row 2
    // starts at byte (200 + 10) * 4 = 840 and 40 bytes are zeroed.
    if (!doNotClearBackground) {
        for (unsigned y = bottom; y <= top; ++y)
            std::fill_n(im.rgba.begin() + long((size_t(y) * width + left) * 4), (right - left + 1) * 4, 0);
    }
    return recorded(call, s);
}

// Accepted only between a successful start and endRender, and only inside the region that was
// started. The caller supplies (right - left + 1) * (top - bottom + 1) pixels, tightly packed with
// the bottom row first.
VStatus VRenderView::updatePixels(unsigned left, unsigned right, unsigned bottom, unsigned top,
                                  const VRenderPixel* pixels, bool isHdr) {
    std::string call = "updatePixels " + rect(left, right, bottom, top);
    // The one call a renderer makes from its render threads: pixels go into
    // the view as regions finish, the caller serialising the calls.
    if (HostSession::current().scene.state.batch) return recorded(call, noView());
    RenderViewImage& im = state().image;
    if (!im.started || im.ended) return recorded(call, VStatus(VStatus::kFailure, "no render is running"));
    if (!pixels) return recorded(call, VStatus(VStatus::kInvalidParameter, "no pixels"));
    // All bounds are checked before the first write, so a refused rectangle changes no pixel. This
    // check is also what keeps the row pointer below inside the buffer.
    if (!insideImage(left, right, bottom, top) || left < im.left || right > im.right || bottom < im.bottom ||
        top > im.top)
        return recorded(call, VStatus(VStatus::kInvalidParameter, "the rectangle is not inside the rendered region"));
    const VRenderPixel* p = pixels;
    for (unsigned y = bottom; y <= top; ++y) {
        unsigned char* row = im.rgba.data() + (size_t(y) * im.width + left) * 4;
        // The source pointer runs on across rows, while the target restarts at `left` on each row.
        // A rectangle narrower than the image thus leaves its neighbours alone.
        for (unsigned x = left; x <= right; ++x, ++p, row += 4) {
            row[0] = toByte(p->r, isHdr);
            row[1] = toByte(p->g, isHdr);
            row[2] = toByte(p->b, isHdr);
            row[3] = toByte(p->a, isHdr);
        }
    }
    return recorded(call, VStatus::kSuccess);
}

// Changes no pixels; it checks and records the call. It needs a render that was started but not
// one still running, so a refresh after endRender succeeds.
VStatus VRenderView::refresh(unsigned left, unsigned right, unsigned bottom, unsigned top) {
    std::string call = "refresh " + rect(left, right, bottom, top);
    if (currentScene().state.batch) return recorded(call, noView());
    if (!state().image.started) return recorded(call, VStatus(VStatus::kFailure, "no render was started"));
    if (!insideImage(left, right, bottom, top))
        return recorded(call, VStatus(VStatus::kInvalidParameter, "the rectangle is not inside the image"));
    return recorded(call, VStatus::kSuccess);
}

VStatus VRenderView::endRender() {
    if (currentScene().state.batch) return recorded("endRender", noView());
    RenderViewImage& im = state().image;
    if (!im.started || im.ended) return recorded("endRender", VStatus(VStatus::kFailure, "no render is running"));
    // The image and the started flag stay, so the picture can still be saved or refreshed.
    // updatePixels and a second endRender are refused until the next start.
    im.ended = true;
    return recorded("endRender", VStatus::kSuccess);
}

// A marked region wins over the render settings. Without one the answer is the full resolution
// with inclusive bounds: 640 by 480 gives 0, 639, 0, 479. On failure the four arguments are not
// written.
VStatus VRenderView::getRenderRegion(unsigned& left, unsigned& right, unsigned& bottom, unsigned& top) {
    if (currentScene().state.batch) return recorded("getRenderRegion", noView());
    if (state().marked) {
        left = state().mark[0];
        right = state().mark[1];
        bottom = state().mark[2];
        top = state().mark[3];
        return recorded("getRenderRegion", VStatus::kSuccess);
    }
    VCommonRenderSettingsData settings;
    VStatus s = VRenderUtil::getCommonRenderSettings(settings);
    // A size of 0 has to fail here, because the subtraction below would wrap to the largest
    // unsigned value.
    if (s && (settings.width == 0 || settings.height == 0)) s = VStatus(VStatus::kFailure, "the resolution is empty");
    if (s) {
        left = 0;
        right = settings.width - 1;
        bottom = 0;
        top = settings.height - 1;
    }
    return recorded("getRenderRegion", s);
}

// ---- common render settings

namespace {

// The naming scheme from the render globals' switches.
int namingSchemeOf(bool animation, int formatControl, bool frameBeforeExt, int periodInExt) {
    bool noExtension = formatControl == 1;
    if (!animation) return noExtension ? VCommonRenderSettingsData::kName : VCommonRenderSettingsData::kNameExt;
    if (noExtension) return VCommonRenderSettingsData::kNameFrame;
    if (!frameBeforeExt) return VCommonRenderSettingsData::kNameExtFrame;
    if (periodInExt == 0) return VCommonRenderSettingsData::kNameFrameGluedExt;
    if (periodInExt == 2) return VCommonRenderSettingsData::kNameUnderscoreFrameExt;
    return VCommonRenderSettingsData::kNameFrameExt;
}

// Replaces every `token`; the search goes on behind the inserted text.
void replaceAll(std::string& text, const std::string& token, const std::string& with) {
    // Going on behind the inserted text keeps the loop finite. A scene itself named "a%s" would
    // otherwise put a new "%s" in place each time and never end.
    for (size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + with.size())) {
        text.replace(at, token.size(), with);
    }
}

// A query of the host's own: it is not a text the plug-in sent, so it
// leaves no entry in the record of received texts.
std::string hostQuery(const std::string& text) {
    Scene& scene = currentScene();
    // Remembers the length of the log before the query and cuts it back afterwards, which also
    // removes entries that the query caused indirectly.
    size_t logged = scene.state.velLog.size();
    VelValue result;
    VStatus s = currentVel().run(text, result);
    scene.state.velLog.resize(logged);
    // A failed query and a result without strings both give an empty string, so callers cannot
    // tell them apart.
    return s && !result.strings.empty() ? result.strings[0] : std::string();
}

std::string imagesFolder() {
    std::string folder = hostQuery("workspace -expandName \"images\"");
    // Falls back to a folder relative to the working directory when the workspace gives no answer.
    return folder.empty() ? "images" : folder;
}

} // namespace

// Reads into a local structure and copies it out at the end, so the caller's data stays as it was
// when any attribute fails. The frame range uses the scene's current time unit.
VStatus VRenderUtil::getCommonRenderSettings(VCommonRenderSettingsData& data) {
    Scene& scene = currentScene();
    Node* globals = scene.findNode("defaultRenderGlobals");
    Node* resolution = scene.findNode("defaultResolution");
    if (!globals || !resolution) return VStatus(VStatus::kNotFound, "the render globals or the resolution are missing");
    VObject g = globals->object(), r = resolution->object();
    VStatus s;
    auto number = [&](const VObject& node, const char* attr) {
        VStatus one;
        double v = attrNumber(node, attr, &one);
        // Keeps the first failure and reads on. The reported error then names the first cause and
        // is not overwritten by later ones.
        if (!one && s) s = one;
        return v;
    };
    auto text = [&](const char* attr) {
        VStatus one;
        VString v = attrString(g, attr, &one);
        if (!one && s) s = one;
        return v;
    };
    VCommonRenderSettingsData d;
    // A negative value is raised to 0 before the cast, since converting a negative double to
    // unsigned is undefined.
    d.width = static_cast<unsigned>(std::max(0.0, number(r, "width")));
    d.height = static_cast<unsigned>(std::max(0.0, number(r, "height")));
    d.deviceAspectRatio = static_cast<float>(number(r, "deviceAspectRatio"));
    d.pixelAspectRatio = static_cast<float>(number(r, "pixelAspect"));
    d.enableDefaultLight = number(g, "enableDefaultLight") != 0;
    d.animation = number(g, "animation") != 0;
    int unit = scene.time().unit();
    d.frameStart = VTime(number(g, "startFrame"), unit);
    d.frameEnd = VTime(number(g, "endFrame"), unit);
    d.frameBy = number(g, "byFrameStep");
    d.name = text("imageFilePrefix");
    int formatControl = static_cast<int>(number(g, "outFormatControl"));
    d.namingScheme = namingSchemeOf(d.animation, formatControl, number(g, "putFrameBeforeExt") != 0,
                                    static_cast<int>(number(g, "periodInExt")));
    d.framePadding = static_cast<unsigned>(std::max(0.0, number(g, "extensionPadding")));
    d.renumberFrames = number(g, "modifyExtension") != 0;
    d.renumberStart = number(g, "startExtension");
    d.renumberBy = number(g, "byExtension");
    // Format control 1 means no extension and is handled by the naming scheme; 2 means that the
    // custom extension applies. The custom text is read in either case.
    d.useCustomExtension = formatControl == 2;
    d.customExtension = text("outFormatExt");
    d.imageFormat = static_cast<int>(number(g, "imageFormat"));
    d.renderVersion = text("renderVersion");
    d.preFrameScript = text("preRenderVel");
    d.postFrameScript = text("postRenderVel");
    d.preLayerScript = text("preRenderLayerVel");
    d.postLayerScript = text("postRenderLayerVel");
    if (s) data = d;
    return s;
}

// Builds the name in steps: choose the prefix, fill in its tokens, make the frame text, join them
// by the naming scheme, then add the folder. The extension comes from the caller, so
// useCustomExtension and customExtension are not applied here.
VString VCommonRenderSettingsData::getImageName(PathType pathType, double frame, const VString& sceneName,
                                                const VString& cameraName, const VString& extension,
                                                const VObject& layer, bool createFolder, VStatus* status) const {
    if (pathType < kNameOnly || pathType > kFullImagePath)
        return failed(status, VStatus::kInvalidParameter, "unknown path type", VString());
    VStatus s;
    // A null layer stands for the current one. The constructor writes the same status afterwards,
    // so one test covers both a missing current layer and an object of the wrong type.
    VObject layerObject = layer.isNull() ? VFnRenderLayer::currentLayer(&s) : layer;
    VFnRenderLayer fn(layerObject, &s);
    if (!s) return failed(status, VStatus::kInvalidParameter, "no render layer", VString());
    // File names call the default layer "masterLayer", so "<RenderLayer>/beauty" becomes
    // "masterLayer/beauty" there.
    std::string layerName = fn.name().str() == "defaultRenderLayer" ? "masterLayer" : fn.name().str();

    // Prefix and its tokens.
    std::string base = name.str().empty() ? sceneName.str() : name.str();
    const std::pair<const char*, std::string> tokens[] = {
        {"<Scene>", sceneName.str()}, {"%s", sceneName.str()}, {"<Camera>", cameraName.str()},
        {"%c", cameraName.str()}, {"<RenderLayer>", layerName}, {"%l", layerName},
        {"<Version>", renderVersion.str()}, {"%v", renderVersion.str()}};
    for (const auto& [token, with] : tokens) replaceAll(base, token, with);

    // Frame text: renumbered, rounded half away from zero, zero-padded.
    double f = renumberFrames ? (frame - frameStart.value()) * renumberBy + renumberStart : frame;
    // llround has no defined result for a value that does not fit into long long, and none for a
    // NaN. This bound keeps both out.
    if (!std::isfinite(f) || std::fabs(f) > 1e15) return failed(status, VStatus::kInvalidParameter, "frame out of range", VString());
    long long n = std::llround(f);
    std::string digits = std::to_string(n < 0 ? -n : n);
    // Padding counts digits without the sign: frame -7 with padding 4 becomes "-0007". A number
    // longer than the padding is kept whole, so 12345 stays "12345".
    if (digits.size() < framePadding) digits.insert(0, framePadding - digits.size(), '0');
    std::string frameText = (n < 0 ? "-" : "") + digits;
    const std::string& ext = extension.str();
    std::string file;
    switch (namingScheme) {
    case kName: file = base; break;
    case kNameExt: file = base + "." + ext; break;
    case kNameFrameExt: file = base + "." + frameText + "." + ext; break;
    case kNameExtFrame: file = base + "." + ext + "." + frameText; break;
    case kNameFrameGluedExt: file = base + frameText + "." + ext; break;
    case kNameUnderscoreFrameExt: file = base + "_" + frameText + "." + ext; break;
    default: file = base + "." + frameText; break;
    }
    if (pathType == kRelativePath) file = "images/" + file;
    if (pathType == kFullImagePath) {
        file = imagesFolder() + "/" + file;
        if (createFolder) {
            std::error_code ec;
            std::filesystem::path folder = std::filesystem::path(file).parent_path();
            if (!folder.empty()) std::filesystem::create_directories(folder, ec);
            // The file name is still returned when the folder cannot be made, so the caller has to
            // look at the status and not at an empty string.
            if (ec) return failed(status, VStatus::kFailure, "cannot make " + folder.string() + ": " + ec.message(), VString(file));
        }
    }
    if (status) *status = VStatus::kSuccess;
    return VString(file);
}

// ---- exact file names and progress

namespace {

// The project root with a trailing "/".
std::string projectRoot() { return hostQuery("workspace -q -rd"); }

// `name` against the project, with the frame put into its last run of
// digits before the extension when asked; fails when the file is missing.
VStatus exactName(const VObject& node, const char* attr, VString& path) {
    VStatus s;
    std::string raw = attrString(node, attr, &s).str();
    if (!s) return s;
    if (raw.empty()) return VStatus(VStatus::kNotFound, std::string("no file is named by ") + attr);
    // Where a relative name was looked for, for the message of a missing file.
    std::string where;
    // Only a leading "/" makes a name absolute. The root already ends in "/", so the two are
    // joined without a separator.
    if (raw[0] != '/') {
        where = " (a relative name is looked for in the project folder " + projectRoot() + ")";
        raw = projectRoot() + raw;
    }
    VStatus optional;
    // The switch is optional: if it cannot be read, the name is used unchanged and the call does
    // not fail.
    if (attrBool(node, "useFrameExtension", &optional) && optional) {
        long long frame = std::llround(attrNumber(node, "frameExtension", nullptr));
        size_t slash = raw.find_last_of('/');
        size_t dot = raw.find_last_of('.');
        // A dot before the last slash belongs to a folder. In "/a.b/img0007" there is no
        // extension, so the digits are looked for at the very end of the name.
        size_t end = dot == std::string::npos || (slash != std::string::npos && dot < slash) ? raw.size() : dot;
        size_t start = end;
        while (start > 0 && start - 1 != slash && std::isdigit(static_cast<unsigned char>(raw[start - 1]))) --start;
        if (start == end) return VStatus(VStatus::kNotFound, raw + " has no frame number to replace");
        std::string digits = std::to_string(frame);
        // Keeps the width of the digits that are replaced. In "shot.0007.png" they run from 5 to
        // 9, so frame 12 is padded to "0012" and gives "shot.0012.png". A longer number such as
        // 12345 simply widens the name.
        if (digits.size() < end - start) digits.insert(0, end - start - digits.size(), '0');
        raw.replace(start, end - start, digits);
    }
    std::error_code ec;
    if (!std::filesystem::is_regular_file(raw, ec)) return VStatus(VStatus::kNotFound, "no file " + raw + where);
    // Written only after the file was found, so the caller's string is unchanged on failure.
    path = raw;
    return VStatus::kSuccess;
}

} // namespace

// The attribute is tested and not the node type, so any node with a fileTextureName is accepted.
VStatus VRenderUtil::exactFileTextureName(const VObject& fileNode, VString& path) {
    Node* n = asNode(fileNode);
    if (!n || !n->findAttribute("fileTextureName")) return VStatus(VStatus::kInvalidParameter, "not a file texture");
    return exactName(fileNode, "fileTextureName", path);
}

VStatus VRenderUtil::exactImagePlaneFileName(const VObject& imagePlane, VString& path) {
    if (!imagePlane.hasFn(VFn::kImagePlane)) return VStatus(VStatus::kInvalidParameter, "not an image plane");
    return exactName(imagePlane, "imageName", path);
}

// Has an effect only while records are kept. The percentage is stored as given, without a range
// check.
void VRenderUtil::sendRenderProgressInfo(const VString& text, int percent) {
    if (keepRecords()) state().progress.emplace_back(text.str(), percent);
}
