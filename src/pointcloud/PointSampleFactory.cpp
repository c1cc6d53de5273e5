/*
 * Makes the samples of a point cloud out of pooled memory and describes, per sample type, the
 * variables that files carry for it. Each concrete factory's constructor sets its type id and
 * appends its variables behind the base's "position"; createSample and copySample then take raw
 * slots from a pool and build the sample in place. Fixed-size types draw equal slots from a block
 * pool, while the array types take a record plus its float arrays from a second kind of pool. A
 * sample cannot be freed alone: clearSamples releases the whole pool, after which pointers handed
 * out before it dangle. Failure to make a sample is reported as null.
 */
#include "pointcloud/PointSampleFactory.h"

#include "core/Log.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace kx {

namespace {

// The aligned form of operator new must be paired with the aligned operator delete, so the
// allocation and both places that release a block pass this same value.
constexpr std::align_val_t kBlockAlignment{16};

// Copies `count` floats of `from`, which holds `available`; the rest of `to`
// is zeroed, so that a short source is never read past its end.
void copyArray(float* to, const float* from, uint64_t count, uint64_t available) {
    // With count 5 and available 3, three floats are copied and the last two become zero; with
    // available 9, five are copied and nothing is zeroed.
    const uint64_t n = std::min(count, available);
    if (n) std::memcpy(to, from, n * sizeof(float));
    if (count > n) std::memset(to + n, 0, (count - n) * sizeof(float));
}

// A negative int32_t converted straight to uint64_t would become a huge count, so anything below
// zero counts as an empty array.
uint64_t sizeOf(int32_t size) { return size > 0 ? static_cast<uint64_t>(size) : 0; }

} // namespace

// The type id is the index into the table, so the names must stay in the order of the
// PointSampleType values, with an entry even for types that no factory makes.
std::string pointSampleTypeName(int32_t typeId) {
    static const char* const names[] = {"point",           "motionVectorPoint", "irradiancePoint", "occlusionPoint",
                                        "photonPoint",     "sssPoint",          "doughPoint",      "floatArrayPoint",
                                        "rgbArrayPoint",   "pathTracerPoint",   "radiancePoint"};
    if (typeId < 0 || typeId >= static_cast<int32_t>(std::size(names))) return std::string();
    return names[typeId];
}

FloatArrayPointSample& FloatArrayPointSample::operator=(const FloatArrayPointSample& other) {
    if (this == &other) return *this;
    position = other.position;
    index = other.index;
    normal = other.normal;
    // The smaller of the two sizes limits the copy, so neither array is overrun. The array keeps
    // its place, but the size can shrink and never grow: a sample of 8 assigned from one of 5 ends
    // at 5, and a later assignment from one of 8 still copies 5.
    const int32_t n = std::min(std::max(size, 0), std::max(other.size, 0));
    if (n) std::memcpy(values, other.values, sizeof(float) * static_cast<size_t>(n));
    size = n;
    return *this;
}

RGBArrayPointSample& RGBArrayPointSample::operator=(const RGBArrayPointSample& other) {
    if (this == &other) return *this;
    position = other.position;
    index = other.index;
    normal = other.normal;
    // One count serves all three channels, since each array holds `size` floats; as above,
    // assignment can lower it but not raise it.
    const int32_t n = std::min(std::max(size, 0), std::max(other.size, 0));
    if (n) {
        std::memcpy(rvalues, other.rvalues, sizeof(float) * static_cast<size_t>(n));
        std::memcpy(gvalues, other.gvalues, sizeof(float) * static_cast<size_t>(n));
        std::memcpy(bvalues, other.bvalues, sizeof(float) * static_cast<size_t>(n));
    }
    size = n;
    return *this;
}

// ---- SampleBlockPool ----

SampleBlockPool::SampleBlockPool(uint64_t slotSize) : slotSize(slotSize), slotsPerBlock(kBlockBytes / slotSize) {}

// Hands out the next slot of the current block and opens a new block when none is left. It takes
// no lock, so a caller shared between threads must hold its own. The slot is raw memory, and null
// means that memory ran out.
void* SampleBlockPool::allocate() {
    if (remaining == 0) {
        uint8_t* block = nullptr;
        // Either step may throw: the block's allocation, or the growth of the list. In the second
        // case the block is not yet owned by the list and has to be released here.
        try {
            block = static_cast<uint8_t*>(::operator new(slotsPerBlock * slotSize, kBlockAlignment));
            blocks.push_back(block);
        } catch (const std::bad_alloc&) {
            if (block) ::operator delete(block, kBlockAlignment);
            printMessage(ERROR, kChannelGeneral, "Out of memory for point samples");
            return nullptr;
        }
        // Set only once the block is recorded, so a failed call leaves `remaining` at 0 and the
        // next call tries again.
        next = block;
        remaining = slotsPerBlock;
    }
    void* slot = next;
    --remaining;
    next += slotSize;
    return slot;
}

// Runs no destructors, so samples built in the slots must not own memory. Resetting `next` and
// `remaining` makes the next allocate() open a new block instead of handing out slots of a freed
// one.
void SampleBlockPool::freeAll() {
    for (uint8_t* block : blocks) ::operator delete(block, kBlockAlignment);
    blocks.clear();
    next = nullptr;
    remaining = 0;
}

// ---- PointSampleFactory ----

PointSampleFactory::PointSampleFactory() { addVariable("position", PointDataTypeFloat, 3); }

// Calls append, so their order is the order in which files carry the variables.
void PointSampleFactory::addVariable(const char* name, int32_t dataType, uint64_t count) {
    variables.push_back(PointVariable{name, dataType, count});
}

// The sum of the bare element sizes, without the padding or virtual table pointer of the C++
// object, so it differs from sizeof. For the irradiance type: 6 vectors of 12 bytes, 4 for radius,
// 1 for depth, 4 for occlusion and 4 for groupid give 85. A data-type code outside the size table
// adds 0.
uint64_t PointSampleFactory::getPointSize() const {
    uint64_t size = 0;
    for (const PointVariable& v : variables) size += pointDataTypeSizeOf(v.dataType) * v.count;
    return size;
}

PointSample* PointSampleFactory::createSample() {
    void* slot = pool.allocate();
    return slot ? new (slot) PointSample() : nullptr;
}

// Accepts a sample of any type but keeps the position alone.
PointSample* PointSampleFactory::copySample(const PointSample& sample) {
    PointSample* copy = createSample();
    if (copy) copy->position = sample.position;
    return copy;
}

void PointSampleFactory::clearSamples() { pool.freeAll(); }

// ---- fixed-size factories ----

template <class T>
FixedSizeSampleFactoryT<T>::FixedSizeSampleFactoryT() : mutex(KXMutex::create(true, true)) {}

template <class T>
PointSample* FixedSizeSampleFactoryT<T>::createSample() {
    void* slot = nullptr;
    {
        // The lock covers just the pool's bookkeeping, so that two threads cannot be given the
        // same slot.
        KXMutexLock hold(mutex.get());
        slot = ownPool.allocate();
    }
    // Value-initialised: every field starts at zero instead of whatever
    // the block held, so a reader that finds no value stores no garbage.
    // The slot is this caller's alone, so it is built outside the lock.
    return slot ? new (slot) T() : nullptr;
}

template <class T>
PointSample* FixedSizeSampleFactoryT<T>::copySample(const PointSample& sample) {
    // A sample of another type yields null before a slot is spent on it.
    const T* source = dynamic_cast<const T*>(&sample);
    if (!source) return nullptr;
    void* slot = nullptr;
    {
        KXMutexLock hold(mutex.get());
        slot = ownPool.allocate();
    }
    return slot ? new (slot) T(*source) : nullptr;
}

template <class T>
void FixedSizeSampleFactoryT<T>::clearSamples() {
    // Holding the lock keeps the block list from changing under a concurrent allocation; it does
    // not protect samples that other threads still read.
    KXMutexLock hold(mutex.get());
    ownPool.freeAll();
}

// The member templates are defined in this source file, so each sample type needs its
// instantiation here; a new type without one would fail to link.
template class FixedSizeSampleFactoryT<IrradianceSample>;
template class FixedSizeSampleFactoryT<PhotonPointSample>;
template class FixedSizeSampleFactoryT<DoughPointSample>;
template class FixedSizeSampleFactoryT<PathTracerSample>;
template class FixedSizeSampleFactoryT<RadianceSample>;

IrradianceSampleFactory::IrradianceSampleFactory() {
    typeId = PointSampleTypeIrradiancePoint;
    for (const char* name : {"normal", "facenormal", "irradiance", "rgrad", "tgrad"}) addVariable(name, PointDataTypeFloat, 3);
    addVariable("radius", PointDataTypeFloat, 1);
    addVariable("depth", PointDataTypeInt8, 1);
    addVariable("occlusion", PointDataTypeFloat, 1);
    addVariable("groupid", PointDataTypeInt32, 1);
}

PhotonPointSampleFactory::PhotonPointSampleFactory() {
    typeId = PointSampleTypePhotonPoint;
    for (const char* name : {"normal", "incident", "flux"}) addVariable(name, PointDataTypeFloat, 3);
}

DoughPointSampleFactory::DoughPointSampleFactory() {
    typeId = PointSampleTypeDoughPoint;
    addVariable("index", PointDataTypeInt32, 1);
    addVariable("normal", PointDataTypeFloat, 3);
}

PathTracerSampleFactory::PathTracerSampleFactory() {
    typeId = PointSampleTypePathTracerPoint;
    addVariable("normal", PointDataTypeFloat, 3);
    addVariable("irradiance", PointDataTypeFloat, 3);
    addVariable("numSamples", PointDataTypeInt32, 1);
}

RadianceSampleFactory::RadianceSampleFactory() {
    typeId = PointSampleTypeRadiancePoint;
    addVariable("normal", PointDataTypeFloat, 3);
    addVariable("facenormal", PointDataTypeFloat, 3);
    addVariable("radius", PointDataTypeFloat, 1);
    addVariable("ugrad", PointDataTypeFloat, 3);
    addVariable("vgrad", PointDataTypeFloat, 3);
    for (const char* name : {"rvalues", "gvalues", "bvalues", "ugradvalues", "vgradvalues"})
        addVariable(name, PointDataTypeFloat, 9);
    addVariable("occlusion", PointDataTypeFloat, 1);
    addVariable("groupid", PointDataTypeInt32, 1);
}

// ---- array factories ----

ArraySampleFactory::ArraySampleFactory(int32_t id, uint32_t length, const char* const* arrayNames, int arrayCount)
    : mutex(KXMutex::create(true, true)), arrayLength(length) {
    typeId = id;
    addVariable("index", PointDataTypeInt32, 1);
    addVariable("normal", PointDataTypeFloat, 3);
    addVariable("size", PointDataTypeInt32, 1);
    for (int i = 0; i < arrayCount; ++i) addVariable(arrayNames[i], PointDataTypeFloat, length);
    // Reported once, at construction; allocate() then refuses each request without a further
    // message.
    if (length > kMaxArrayLength)
        printMessage(ERROR, kChannelGeneral,
                     "Point sample arrays of %u floats do not fit a pool block of %llu bytes; no samples will be made",
                     length, static_cast<unsigned long long>(kBlockBytes));
}

// Takes the record and its arrays under one lock. If memory runs out partway, the pieces already
// taken stay in the pool until clearSamples(). The arrays come back uninitialised, for the caller
// to fill.
bool ArraySampleFactory::allocate(uint64_t recordBytes, void*& record, float** arrays, int arrayCount) {
    if (arrayLength > kMaxArrayLength) return false;
    KXMutexLock hold(mutex.get());
    try {
        record = arrayPool.allocate(recordBytes);
        for (int i = 0; i < arrayCount; ++i)
            arrays[i] = static_cast<float*>(arrayPool.allocate(uint64_t{arrayLength} * sizeof(float)));
    } catch (const std::bad_alloc&) {
        printMessage(ERROR, kChannelGeneral, "Out of memory for point samples");
        return false;
    }
    return true;
}

void ArraySampleFactory::clearSamples() {
    KXMutexLock hold(mutex.get());
    arrayPool.clear();
}

namespace {
// The order of the names must match the order in which make() assigns the arrays, and their number
// the count given to the base constructor.
const char* const kFloatArrayNames[] = {"values"};
const char* const kRGBArrayNames[] = {"rvalues", "gvalues", "bvalues"};
} // namespace

FloatArrayPointSampleFactory::FloatArrayPointSampleFactory(uint32_t length)
    : ArraySampleFactory(PointSampleTypeFloatArrayPoint, length, kFloatArrayNames, 1) {}

FloatArrayPointSample* FloatArrayPointSampleFactory::make() {
    void* record = nullptr;
    float* arrays[1];
    if (!allocate(sizeof(FloatArrayPointSample), record, arrays, 1)) return nullptr;
    // The empty parentheses matter: they zero fields such as `index` that are not set below.
    auto* sample = new (record) FloatArrayPointSample();
    sample->values = arrays[0];
    sample->size = static_cast<int32_t>(getArrayLength());
    return sample;
}

PointSample* FloatArrayPointSampleFactory::createSample() {
    FloatArrayPointSample* sample = make();
    if (sample) std::memset(sample->values, 0, sizeOf(sample->size) * sizeof(float));
    return sample;
}

PointSample* FloatArrayPointSampleFactory::copySample(const PointSample& sample) {
    const auto* source = dynamic_cast<const FloatArrayPointSample*>(&sample);
    if (!source) return nullptr;
    FloatArrayPointSample* copy = make();
    if (!copy) return nullptr;
    copy->position = source->position;
    copy->index = source->index;
    copy->normal = source->normal;
    // The copy keeps this factory's length whatever the source's: at length 8, a source of 5 gives
    // five values and three zeros, and a source of 10 gives its first eight. Assigning the sample
    // instead would lower the copy's size to 5.
    copyArray(copy->values, source->values, getArrayLength(), sizeOf(source->size));
    return copy;
}

RGBArrayPointSampleFactory::RGBArrayPointSampleFactory(uint32_t length)
    : ArraySampleFactory(PointSampleTypeRGBArrayPoint, length, kRGBArrayNames, 3) {}

// Leaves the three arrays unfilled; createSample() zeroes them and copySample() overwrites them in
// full.
RGBArrayPointSample* RGBArrayPointSampleFactory::make() {
    void* record = nullptr;
    float* arrays[3];
    if (!allocate(sizeof(RGBArrayPointSample), record, arrays, 3)) return nullptr;
    auto* sample = new (record) RGBArrayPointSample();
    sample->rvalues = arrays[0];
    sample->gvalues = arrays[1];
    sample->bvalues = arrays[2];
    sample->size = static_cast<int32_t>(getArrayLength());
    return sample;
}

PointSample* RGBArrayPointSampleFactory::createSample() {
    RGBArrayPointSample* sample = make();
    if (sample)
        for (float* a : {sample->rvalues, sample->gvalues, sample->bvalues})
            std::memset(a, 0, sizeOf(sample->size) * sizeof(float));
    return sample;
}

PointSample* RGBArrayPointSampleFactory::copySample(const PointSample& sample) {
    const auto* source = dynamic_cast<const RGBArrayPointSample*>(&sample);
    if (!source) return nullptr;
    RGBArrayPointSample* copy = make();
    if (!copy) return nullptr;
    copy->position = source->position;
    copy->index = source->index;
    copy->normal = source->normal;
    // The source's one size bounds the reads from each of its three arrays.
    const uint64_t available = sizeOf(source->size);
    copyArray(copy->rvalues, source->rvalues, getArrayLength(), available);
    copyArray(copy->gvalues, source->gvalues, getArrayLength(), available);
    copyArray(copy->bvalues, source->bvalues, getArrayLength(), available);
    return copy;
}

} // namespace kx
