// Factories that make, copy and free the samples of one kind from pools of
// 64 KiB blocks, and describe that kind for point-cloud files: its type id
// and the ordered list of its variables.
#pragma once

#include "core/BlockPool.h"
#include "core/Mutex.h"
#include "pointcloud/PointSample.h"

#include <cstdint>
#include <vector>

namespace kx {

// Fixed-size slots of one sample class, handed out from blocks of
// floor(65536 / slotSize) slots (16-byte aligned, not cleared).
class SampleBlockPool {
public:
    static constexpr uint64_t kBlockBytes = 65536;

    explicit SampleBlockPool(uint64_t slotSize);
    ~SampleBlockPool() { freeAll(); }
    SampleBlockPool(const SampleBlockPool&) = delete;
    SampleBlockPool& operator=(const SampleBlockPool&) = delete;

    // The next free slot, opening a block when the current one is full;
    // null when no block can be allocated.
    [[nodiscard]] void* allocate();
    // Frees every block; the next allocation opens a new one.
    void freeAll();

    [[nodiscard]] uint64_t getSlotsPerBlock() const { return slotsPerBlock; }
    [[nodiscard]] uint64_t getRemaining() const { return remaining; }
    [[nodiscard]] size_t getBlockCount() const { return blocks.size(); }

private:
    uint64_t slotSize;
    uint64_t slotsPerBlock;
    uint64_t remaining = 0;
    uint8_t* next = nullptr;
    std::vector<uint8_t*> blocks;
};

// Makes plain point samples (type 0, position only); takes no lock and so
// serves one thread only. The base of every factory: a subclass sets its
// type id and appends its variables after "position".
class PointSampleFactory {
public:
    PointSampleFactory();
    virtual ~PointSampleFactory() = default;
    PointSampleFactory(const PointSampleFactory&) = delete;
    PointSampleFactory& operator=(const PointSampleFactory&) = delete;

    // A new sample of the factory's class with every field copied from
    // `sample`; null when `sample` is of another class or no room is left.
    [[nodiscard]] virtual PointSample* copySample(const PointSample& sample);
    // A new sample of the factory's class with zeroed fields (the array
    // classes get their arrays and `size`); null when no room is left.
    // It lives until clearSamples() or the factory's destruction.
    [[nodiscard]] virtual PointSample* createSample();
    // Frees every sample the factory made, at once.
    virtual void clearSamples();

    [[nodiscard]] int32_t getTypeId() const { return typeId; }
    [[nodiscard]] const std::vector<PointVariable>& getVariables() const { return variables; }
    // Bytes of one sample record in a binary file: the sum over the
    // variables of element size times count.
    [[nodiscard]] uint64_t getPointSize() const;
    // The plain pool (empty in every subclass).
    [[nodiscard]] const SampleBlockPool& getPool() const { return pool; }

protected:
    void addVariable(const char* name, int32_t dataType, uint64_t count);

    int32_t typeId = PointSampleTypePoint;

private:
    SampleBlockPool pool{sizeof(PointSample)};
    std::vector<PointVariable> variables;
};

// A factory of one fixed-size class T with its own pool, locked by its own
// mutex so that many threads may create samples at once.
template <class T>
class FixedSizeSampleFactoryT : public PointSampleFactory {
public:
    [[nodiscard]] PointSample* copySample(const PointSample& sample) override;
    [[nodiscard]] PointSample* createSample() override;
    void clearSamples() override;
    [[nodiscard]] const SampleBlockPool& getOwnPool() const { return ownPool; }

protected:
    FixedSizeSampleFactoryT();

private:
    SampleBlockPool ownPool{sizeof(T)};
    KXMutexHolder mutex;
};

class IrradianceSampleFactory : public FixedSizeSampleFactoryT<IrradianceSample> {
public:
    IrradianceSampleFactory();
};
class PhotonPointSampleFactory : public FixedSizeSampleFactoryT<PhotonPointSample> {
public:
    PhotonPointSampleFactory();
};
class DoughPointSampleFactory : public FixedSizeSampleFactoryT<DoughPointSample> {
public:
    DoughPointSampleFactory();
};
class PathTracerSampleFactory : public FixedSizeSampleFactoryT<PathTracerSample> {
public:
    PathTracerSampleFactory();
};
class RadianceSampleFactory : public FixedSizeSampleFactoryT<RadianceSample> {
public:
    RadianceSampleFactory();
};

// The common part of the two array factories: records and arrays both come
// from one bump pool of 64 KiB blocks, under the factory's mutex. Every
// array must fit one block, so lengths above kMaxArrayLength make no
// samples (reported once, when the factory is made).
class ArraySampleFactory : public PointSampleFactory {
public:
    static constexpr uint64_t kBlockBytes = 65536;
    static constexpr uint32_t kMaxArrayLength = kBlockBytes / sizeof(float);

    void clearSamples() override;
    [[nodiscard]] uint32_t getArrayLength() const { return arrayLength; }
    [[nodiscard]] const BlockPool& getArrayPool() const { return arrayPool; }

protected:
    ArraySampleFactory(int32_t typeId, uint32_t arrayLength, const char* const* arrayNames, int arrayCount);

    // Room for one record of `recordBytes` and `arrayCount` arrays of
    // arrayLength floats, under the mutex; false (nothing usable) when the
    // length is refused or no block can be had.
    [[nodiscard]] bool allocate(uint64_t recordBytes, void*& record, float** arrays, int arrayCount);

private:
    BlockPool arrayPool{kBlockBytes};
    KXMutexHolder mutex;
    uint32_t arrayLength;
};

class FloatArrayPointSampleFactory : public ArraySampleFactory {
public:
    explicit FloatArrayPointSampleFactory(uint32_t arrayLength);
    // Copies arrayLength floats of the source's array (which must hold that many).
    [[nodiscard]] PointSample* copySample(const PointSample& sample) override;
    [[nodiscard]] PointSample* createSample() override;

private:
    [[nodiscard]] FloatArrayPointSample* make();
};

class RGBArrayPointSampleFactory : public ArraySampleFactory {
public:
    explicit RGBArrayPointSampleFactory(uint32_t arrayLength);
    // Copies arrayLength floats of each of the source's arrays.
    [[nodiscard]] PointSample* copySample(const PointSample& sample) override;
    [[nodiscard]] PointSample* createSample() override;

private:
    [[nodiscard]] RGBArrayPointSample* make();
};

} // namespace kx
