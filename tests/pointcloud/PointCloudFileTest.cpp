/*
 * Checks how point clouds are stored on disk, mainly in the binary format: a 176-byte header, 40
 * bytes for each variable's definition, then packed records of one fixed size. Expected bytes are
 * put together by hand and compared with what the writer produces; other tests write a cloud, read
 * it into an empty one and write it again. Good files are then damaged at known offsets to see
 * what the reader reports and which samples it keeps. The last tests cover failed writes over an
 * existing file, and the stream classes, whose writer must be closed before its file is read.
 */
#include "pointcloud/PointCloudFile.h"

#include "PointCloudTestSupport.h"
#include "support/FileSizeLimit.h"
#include "support/LargestAllocation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using kx::Vec3;
using pctest::captureStdout;

// Little-endian bytes of the binary format, built field by field.
struct Bytes {
    // Grows by appending only, so the order of the calls is the order in the file. Each method
    // returns the object, which allows calls to be chained.
    std::vector<uint8_t> data;
    Bytes& u32(uint32_t v) {
        // Shifting puts the low byte first whatever the byte order of the machine: 0x01020304 is
        // stored as 04 03 02 01.
        for (int i = 0; i < 4; ++i) data.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
    Bytes& f32(float v) {
        uint32_t bits;
        // Copies the bit pattern; a cast would convert the value, turning 1.0f into 1 instead of
        // 0x3f800000.
        std::memcpy(&bits, &v, 4);
        return u32(bits);
    }
    Bytes& vec(float x, float y, float z) { return f32(x).f32(y).f32(z); }
    // A text field is always 32 bytes, filled up with zeros. A text of 32 characters or more would
    // leave no terminator, so callers keep theirs shorter.
    Bytes& text(const char* s) {
        const size_t n = std::strlen(s);
        for (size_t i = 0; i < 32; ++i) data.push_back(i < n ? static_cast<uint8_t>(s[i]) : 0);
        return *this;
    }
    // Field offsets, which other tests patch directly: version 0, description 4, type 36, type id
    // 68, bounding box 76, matrix 100, point count 164, record size 168, variable count 172, first
    // variable 176.
    Bytes& header(const char* type, uint32_t typeId, const float* box, uint32_t points, uint32_t pointSize,
                  const std::vector<std::pair<const char*, std::pair<uint32_t, uint32_t>>>& variables) {
        u32(1).text("KX Point Cloud").text(type).u32(typeId).u32(0);
        // The minimum corner comes first, then the maximum corner, three floats each.
        for (int i = 0; i < 6; ++i) f32(box[i]);
        // Indices 0, 5, 10 and 15 are the diagonal, so this writes an identity matrix; a test with
        // another matrix overwrites single elements afterwards.
        for (int i = 0; i < 16; ++i) f32(i % 5 == 0 ? 1.0f : 0.0f);
        u32(points).u32(pointSize).u32(static_cast<uint32_t>(variables.size()));
        // After the name come the size of one value in bytes and the number of values: {4, 3} is
        // three 4-byte values, 12 bytes of the record.
        for (const auto& v : variables) text(v.first).u32(v.second.first).u32(v.second.second);
        return *this;
    }
};

void fillIrradiance(kx::PointCloud& cloud, int count) {
    for (int i = 0; i < count; ++i) {
        auto* s = static_cast<kx::IrradianceSample*>(cloud.getSampleFactory().createSample());
        const float f = float(i);
        s->position = Vec3<float>(f, 0.5f * f, -f);
        s->normal = Vec3<float>(0, 0, 1);
        s->facenormal = Vec3<float>(0, 1, 0);
        s->irradiance = Vec3<float>(0.1f, 100.0f, 1.0f / 3.0f);
        s->rgrad = Vec3<float>(f, 1, 2);
        s->tgrad = Vec3<float>(3, f, 4);
        s->radius = 0.25f + f;
        // Fits the signed byte up to i = 128; from there on it wraps, -129 becoming 127. The round
        // trip only needs the byte to be kept, and the checks on single values use small indices.
        s->depth = static_cast<int8_t>(-i);
        // The same in every sample, so that the damage test can recognise a completely read record
        // by it.
        s->occlusion = 0.75f;
        s->groupid = -2 - i;
        cloud.insert(s);
    }
}

using IrradianceCloud = kx::TypedPointCloud<kx::IrradianceSampleFactory>;

// Type 0 is XML and 1 is binary. Only the exact, lower-case ".xml" from the last dot to the end
// counts: for "dir.xml/cache" that text is ".xml/cache", which makes the file binary.
TEST(PointCloudFile, FormatByTheTextFromTheLastDot) {
    const struct {
        const char* path;
        int type;
    } cases[] = {{"cache.xml", 0},         {"a/b.c/cache.xml", 0}, {"cache.XML", 1}, {"cache.xml.bak", 1},
                 {"cache.irradiance", 1},  {"cache", 1},           {"dir.xml/cache", 1}, {".xml", 0}};
    for (const auto& c : cases) EXPECT_EQ(kx::getPointCloudFileType(c.path), c.type) << c.path;
}

TEST(PointCloudFile, HeaderOfAnIrradianceCloud) {
    IrradianceCloud cloud;
    fillIrradiance(cloud, 3);
    kx::PointCloudFileHeader header;
    kx::fillPointCloudHeader(cloud, header);
    EXPECT_TRUE(header.valid);
    EXPECT_STREQ(header.type, "irradiancePoint");
    EXPECT_STREQ(header.description, "KX Point Cloud");
    EXPECT_EQ(header.typeId, 2);
    // Packed, without padding: six vectors of 12 bytes make 72, radius, occlusion and groupid add
    // 12, and the one-byte depth brings it to 85.
    EXPECT_EQ(header.pointSize, 85u);
    EXPECT_EQ(header.numPoints, 3u);
    ASSERT_EQ(header.numVariables, 10u);
    EXPECT_STREQ(header.variables[7].variableName, "depth");
    EXPECT_EQ(header.variables[7].dataTypeSize, 1);
    EXPECT_EQ(header.variables[1].dataTypeCount, 3);
    // The z of sample i is -i, so the lowest of the three is -2.
    EXPECT_EQ(header.boundingBoxMinCorner[2], -2.0f);
}

// Of the 40 characters 31 fit, since the last byte of the 32-byte field is kept for the
// terminator.
TEST(PointCloudFile, LongTextsKeepTheirTerminator) {
    char field[32];
    const std::string long40(40, 'n');
    kx::copyPointCloudText(field, long40.c_str(), long40.size());
    EXPECT_EQ(kx::pointCloudText(field), std::string(31, 'n'));
}

TEST(PointCloudBinaryFile, SmallCloudIsWrittenByteForByte) {
    pctest::TempFolder dir;
    kx::DoughPointCloud cloud;
    ASSERT_TRUE(cloud.addVertexSample(Vec3<float>(1, 2, 3), 7, Vec3<float>(0, 0, 1)));
    ASSERT_TRUE(cloud.addVertexSample(Vec3<float>(-1, 0.5f, 4), -1, Vec3<float>(0, 1, 0)));
    kx::Mtx4<float> m;
    // Only this element differs from the identity matrix, so the expected header needs a single
    // patch.
    m.m[12] = 10;
    cloud.setObjectToWorldMatrix(m);
    const std::string path = dir.file("dough.pc");
    ASSERT_TRUE(kx::writePointCloudFile(path, cloud));

    // Taken component by component over both positions, (1, 2, 3) and (-1, 0.5, 4), so neither
    // corner is itself a sample.
    const float box[] = {-1, 0.5f, 3, 1, 2, 4};
    Bytes expected;
    expected.header("doughPoint", 6, box, 2, 28, {{"position", {4, 3}}, {"index", {4, 1}}, {"normal", {4, 3}}});
    // The matrix starts at byte 100, which puts element 12 at 100 + 48 = 148.
    std::memcpy(&expected.data[100 + 12 * 4], &m.m[12], 4);
    expected.vec(1, 2, 3).u32(7).vec(0, 0, 1);
    // An index of -1 is stored as its two's complement bits, all ones.
    expected.vec(-1, 0.5f, 4).u32(0xffffffffu).vec(0, 1, 0);
    // 176 for the header, 120 for three variables and 56 for two records, 352 in all. It guards
    // the hand-built bytes before they are compared with the file.
    ASSERT_EQ(expected.data.size(), 176u + 3 * 40 + 2 * 28);
    EXPECT_EQ(pctest::readBytes(path), expected.data);

    kx::DoughPointCloud back;
    ASSERT_TRUE(kx::readPointCloudFile(path, back));
    ASSERT_EQ(back.getSamples().size(), 2u);
    const auto* s = static_cast<const kx::DoughPointSample*>(back.getSamples()[1]);
    EXPECT_EQ(s->index, -1);
    EXPECT_EQ(s->position, Vec3<float>(-1, 0.5f, 4));
    EXPECT_EQ(back.getObjectToWorldMatrix().m[12], 10.0f);
}

// Every type, written, read into an empty cloud of the same type and
// written again, gives the same bytes.
template <class Cloud>
void expectRoundTrip(Cloud& cloud, const std::string& path, const std::string& again, uint64_t recordBytes,
                     Cloud& back) {
    // A failed ASSERT leaves only this helper; the calling test carries on with its next cloud.
    ASSERT_TRUE(kx::writePointCloudFile(path, cloud));
    const std::vector<uint8_t> first = pctest::readBytes(path);
    const uint64_t variables = cloud.getSampleFactory().getVariables().size();
    // Checks the record size independently of the reader: extra padding in each record would pass
    // the byte comparison below, as both files would have it.
    EXPECT_EQ(first.size(), 176 + 40 * variables + recordBytes * cloud.getSamples().size());
    ASSERT_TRUE(kx::readPointCloudFile(path, back));
    EXPECT_EQ(back.getSamples().size(), cloud.getSamples().size());
    ASSERT_TRUE(kx::writePointCloudFile(again, back));
    // Comparing whole files covers every stored field, including the header's box and matrix,
    // without naming the fields of each type.
    EXPECT_EQ(pctest::readBytes(again), first);
}

TEST(PointCloudBinaryFile, EveryTypeRoundTripsByteIdentical) {
    pctest::TempFolder dir;
    const std::string a = dir.file("a.pc"), b = dir.file("b.pc");
    {
        IrradianceCloud cloud, back;
        fillIrradiance(cloud, 1000);
        expectRoundTrip(cloud, a, b, 85, back);
        // 176 + 10 * 40 = 576 bytes before the records, then 1000 * 85.
        EXPECT_EQ(pctest::readBytes(a).size(), 576u + 85000u);
        const auto* s = static_cast<const kx::IrradianceSample*>(back.getSamples()[5]);
        EXPECT_EQ(s->facenormal, Vec3<float>(0, 1, 0));
        EXPECT_EQ(s->depth, -5);
        EXPECT_EQ(s->groupid, -7);
    }
    {
        kx::TypedPointCloud<kx::RadianceSampleFactory> cloud, back;
        for (int i = 0; i < 3; ++i) {
            auto* s = static_cast<kx::RadianceSample*>(cloud.getSampleFactory().createSample());
            s->position = Vec3<float>(float(i), 1, 2);
            for (int k = 0; k < 9; ++k) s->vgradvalues[k] = float(k * i), s->rvalues[k] = 0.5f * float(k);
            s->groupid = i;
            cloud.insert(s);
        }
        expectRoundTrip(cloud, a, b, 252, back);
        // Sample 2, element 8: 8 * 2 = 16.
        EXPECT_EQ(static_cast<const kx::RadianceSample*>(back.getSamples()[2])->vgradvalues[8], 16.0f);
    }
    {
        // The array length is set when the cloud is made and is part of the record size, so both
        // clouds need the same one. Four values give 48 bytes, and eight give 64 in a later test.
        kx::FloatArrayPointCloud cloud(4), back(4);
        const float values[] = {1, 2, 3, 4};
        for (int i = 0; i < 5; ++i) ASSERT_TRUE(cloud.addPoint(Vec3<float>(float(i), 0, 0), i, Vec3<float>(), values));
        expectRoundTrip(cloud, a, b, 48, back);
    }
    {
        kx::RGBArrayPointCloud cloud(2), back(2);
        auto* s = static_cast<kx::RGBArrayPointSample*>(cloud.getSampleFactory().createSample());
        s->bvalues[1] = 9;
        cloud.insert(s);
        expectRoundTrip(cloud, a, b, 56, back);
        EXPECT_EQ(static_cast<const kx::RGBArrayPointSample*>(back.getSamples()[0])->bvalues[1], 9.0f);
    }
    {
        kx::PhotonPointCloud cloud, back;
        cloud.insert(cloud.getSampleFactory().createSample());
        expectRoundTrip(cloud, a, b, 48, back);
    }
    {
        kx::TypedPointCloud<kx::PathTracerSampleFactory> cloud, back;
        cloud.insert(cloud.getSampleFactory().createSample());
        expectRoundTrip(cloud, a, b, 40, back);
    }
    {
        // The base cloud stores a position and nothing else, hence 12 bytes.
        kx::PointCloud cloud, back;
        cloud.insert(cloud.getSampleFactory().createSample());
        expectRoundTrip(cloud, a, b, 12, back);
    }
}

// The variable definitions and the matrix are written even without a sample, so an empty file
// still describes its type and placement.
TEST(PointCloudBinaryFile, EmptyCloudWritesAHeaderOnlyAndReadsBackEmpty) {
    pctest::TempFolder dir;
    kx::PhotonPointCloud cloud;
    kx::Mtx4<float> m;
    m.m[5] = 3;
    cloud.setObjectToWorldMatrix(m);
    ASSERT_TRUE(kx::writePointCloudFile(dir.file("e.pc"), cloud));
    kx::PointCloudFileHeader header;
    ASSERT_TRUE(kx::readPointCloudHeader(dir.file("e.pc"), header));
    EXPECT_EQ(header.numPoints, 0u);
    EXPECT_EQ(header.numVariables, 4u);
    ASSERT_EQ(header.variables.size(), 4u);
    EXPECT_STREQ(header.variables[3].variableName, "flux");
    kx::PhotonPointCloud back;
    ASSERT_TRUE(kx::readPointCloudFile(dir.file("e.pc"), back));
    EXPECT_TRUE(back.getSamples().empty());
    EXPECT_EQ(back.getObjectToWorldMatrix().m[5], 3.0f);
}

struct Damage {
    const char* name;
    // Changes the bytes of a good file of 3 irradiance samples.
    void (*change)(std::vector<uint8_t>&);
    // Each of these must occur somewhere in the output; further output is allowed, and their order
    // isn't checked.
    std::vector<const char*> messages;
    // Samples left in the cloud after the failed read. Whole records in front of the damage stay,
    // so a failed read doesn't imply an empty cloud.
    size_t samplesKept;
};

// Overwrites four existing bytes, low byte first, without growing the vector, so at + 4 must not
// exceed its size.
void putU32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

TEST(PointCloudBinaryFile, DamagedFilesAreRejectedWithTheirMessagesAndNoPartialSample) {
    pctest::TempFolder dir;
    const std::string good = dir.file("good.irr"), bad = dir.file("bad.irr");
    IrradianceCloud source;
    fillIrradiance(source, 3);
    ASSERT_TRUE(kx::writePointCloudFile(good, source));
    const std::vector<uint8_t> bytes = pctest::readBytes(good);
    // Where the records begin: the fixed header and ten variable definitions of 40 bytes. The case
    // "last record cut" keeps two records of 85 bytes and 40 bytes of the third, so two samples
    // remain.
    constexpr size_t kBody = 176 + 400;

    const Damage cases[] = {
        {"version 2", [](std::vector<uint8_t>& b) { putU32(b, 0, 2); },
         {"is not a valid binary point cloud file!", "is not a valid binary point could file!"}, 0},
        {"other description", [](std::vector<uint8_t>& b) { b[4] = 'x'; },
         {"is not a valid binary point cloud file!", "is not a valid binary point could file!"}, 0},
        {"description without terminator", [](std::vector<uint8_t>& b) { std::memset(&b[4], 'K', 32); },
         {"is not a valid binary point cloud file!"}, 0},
        {"shorter than the description", [](std::vector<uint8_t>& b) { b.resize(20); },
         {"is not a valid binary point cloud file!", "is not a valid binary point could file!"}, 0},
        {"cut in the header", [](std::vector<uint8_t>& b) { b.resize(120); },
         {"Unexpected end of file in", "is not a valid binary point could file!"}, 0},
        {"more definitions than bytes", [](std::vector<uint8_t>& b) { putU32(b, 172, 200000000u); },
         {"Unexpected end of file in", "is not a valid binary point could file!"}, 0},
        {"more points than records", [](std::vector<uint8_t>& b) { putU32(b, 164, 5); },
         {"Unexpected end of file in"}, 3},
        {"2^31 points", [](std::vector<uint8_t>& b) { putU32(b, 164, 0x80000000u); },
         {"Unexpected end of file in"}, 3},
        {"one more point than records", [](std::vector<uint8_t>& b) { putU32(b, 164, 4); },
         {"Unexpected end of file in"}, 3},
        {"last record cut", [](std::vector<uint8_t>& b) { b.resize(kBody + 2 * 85 + 40); },
         {"Unexpected end of file in"}, 2},
        {"records of another size",
         [](std::vector<uint8_t>& b) { putU32(b, 168, 84); },
         {"Point data size mismatch. Point size in file is 84 bytes, but 85 bytes where read.",
          "since it contains data of a unsupported type.", "try re-saving it in the XML point cloud format."},
         0},
    };
    for (const Damage& c : cases) {
        std::vector<uint8_t> damaged = bytes;
        c.change(damaged);
        pctest::writeBytes(bad, damaged);
        IrradianceCloud cloud;
        // Starts as true, so the false expected below can only come from the reader.
        bool ok = true;
        std::string out;
        // The damaged files are under 1 KB, but their counts claim far more: 200000000 definitions
        // of 40 bytes would be 8 GB. A reader that reserved memory by the count alone would exceed
        // the 16 MB limit.
        const size_t largest = testsupport::largestAllocationOf(
            [&] { out = captureStdout([&] { ok = kx::readPointCloudFile(bad, cloud); }); });
        EXPECT_FALSE(ok) << c.name;
        EXPECT_LT(largest, size_t(16) << 20) << c.name << ": counts are checked against the bytes first";
        for (const char* m : c.messages) EXPECT_NE(out.find(m), std::string::npos) << c.name << ": " << m << "\n" << out;
        EXPECT_EQ(cloud.getSamples().size(), c.samplesKept) << c.name;
        for (const kx::PointSample* s : cloud.getSamples())
            EXPECT_EQ(static_cast<const kx::IrradianceSample*>(s)->occlusion, 0.75f) << c.name << ": whole samples only";
    }

    // A terminator followed by other bytes is accepted; version 0 is read
    // after two warnings.
    std::vector<uint8_t> tail = bytes;
    // The description starts at byte 4 and its 14 characters end before byte 18, the terminator;
    // byte 30 lies behind it but still inside the field.
    tail[30] = 'z';
    putU32(tail, 0, 0);
    pctest::writeBytes(bad, tail);
    IrradianceCloud cloud;
    bool ok = false;
    const std::string out = captureStdout([&] { ok = kx::readPointCloudFile(bad, cloud); });
    EXPECT_TRUE(ok);
    EXPECT_NE(out.find("is from another version (version = 0 | current version = 1)"), std::string::npos) << out;
    EXPECT_NE(out.find("File might not be read correctly"), std::string::npos);
    EXPECT_EQ(cloud.getSamples().size(), 3u);

    kx::PointCloudFileHeader header;
    // 120 bytes end inside the matrix, so reading the header alone has to fail too.
    pctest::writeBytes(bad, std::vector<uint8_t>(bytes.begin(), bytes.begin() + 120));
    EXPECT_FALSE(kx::readPointCloudHeader(bad, header));
}

// Two ways in which a file doesn't fit the cloud: another sample type with records of another
// size, and the right type with longer arrays.
TEST(PointCloudBinaryFile, AFileOfAnotherTypeOrArrayLengthInsertsNothing) {
    pctest::TempFolder dir;
    kx::PhotonPointCloud photons;
    photons.insert(photons.getSampleFactory().createSample());
    ASSERT_TRUE(kx::writePointCloudFile(dir.file("p.pc"), photons));
    IrradianceCloud cloud;
    bool ok = true;
    std::string out = captureStdout([&] { ok = kx::readPointCloudFile(dir.file("p.pc"), cloud); });
    EXPECT_FALSE(ok);
    EXPECT_NE(out.find("is of a different type, sample data will not be read correctly"), std::string::npos) << out;
    EXPECT_NE(out.find("Point size in file is 48 bytes, but 85 bytes where read."), std::string::npos) << out;
    EXPECT_TRUE(cloud.getSamples().empty());

    // Longer stored arrays than the cloud's samples hold are never written
    // past them; the record's size no longer matches and is refused.
    kx::FloatArrayPointCloud longer(8);
    const float values[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_TRUE(longer.addPoint(Vec3<float>(), 0, Vec3<float>(), values));
    ASSERT_TRUE(kx::writePointCloudFile(dir.file("f.pc"), longer));
    std::vector<uint8_t> bytes = pctest::readBytes(dir.file("f.pc"));
    // With this the header agrees with the shorter cloud, so comparing the two sizes alone would
    // find nothing. The stored definition still says eight values, and reading by it takes 64
    // bytes instead of 48.
    putU32(bytes, 168, 48); // the shorter cloud's record size
    pctest::writeBytes(dir.file("f.pc"), bytes);
    kx::FloatArrayPointCloud shorter(4);
    out = captureStdout([&] { ok = kx::readPointCloudFile(dir.file("f.pc"), shorter); });
    EXPECT_FALSE(ok);
    EXPECT_NE(out.find("Point size in file is 48 bytes, but 64 bytes where read."), std::string::npos) << out;
    EXPECT_TRUE(shorter.getSamples().empty());
}

// The names in a test's folder, sorted.
std::vector<std::string> namesIn(const pctest::TempFolder& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.file("")))
        names.push_back(entry.path().filename().string());
    // A directory iterator promises no order, and the callers compare with fixed lists.
    std::sort(names.begin(), names.end());
    return names;
}

// Writes the cloud's samples one at a time; whether every write and the
// close succeeded.
bool streamCloud(const std::string& path, kx::PointCloud& cloud) {
    kx::PointCloudStreamWriter writer(path, cloud);
    bool ok = true;
    // The write stands before "&& ok", so it runs for each sample even after one has failed; the
    // other way round, the first failure would stop the later calls.
    for (kx::PointSample* sample : cloud.getSamples()) ok = writer.write(*sample) && ok;
    // Closing also comes first, so it happens even when a write has failed.
    return writer.close() && ok;
}

// Each writer over a folder that holds a good file and a staging file a
// killed run left long ago: a disk that fills up half-way fails the write
// and leaves the good file alone in its folder.
TEST(PointCloudFile, AFullDiskLeavesOnlyTheOldFile) {
    const struct {
        const char* leaf;
        bool stream;
    } cases[] = {{"cache.pc", false}, {"cache.xml", false}, {"cache.pc", true}};
    // A new folder for each writer, so that the list of names at the end belongs to this case
    // alone.
    for (const auto& c : cases) {
        pctest::TempFolder dir;
        const std::string target = dir.file(c.leaf);
        pctest::writeBytes(target, {1, 2, 3});
        // The target's name with an ending of its own, in the same folder as the target.
        const std::string stale = target + ".KXR0123456789ab.tmp";
        pctest::writeBytes(stale, {9});
        // Two hours back, so the file counts as left behind rather than as one that another writer
        // is still filling. The folder check below expects it to be gone.
        std::filesystem::last_write_time(stale, std::filesystem::file_time_type::clock::now() - std::chrono::hours(2));
        IrradianceCloud cloud;
        // 200 binary records take 17000 bytes, well beyond the limit of 4096, so the failure comes
        // after part of the data has been accepted.
        fillIrradiance(cloud, 200);
        bool ok = true;
        std::string out;
        ASSERT_TRUE(testsupport::withFileSizeLimit(4096, [&] {
            out = captureStdout([&] { ok = c.stream ? streamCloud(target, cloud) : kx::writePointCloudFile(target, cloud); });
        }));
        EXPECT_FALSE(ok) << c.leaf << (c.stream ? " streamed" : "");
        EXPECT_EQ(pctest::readBytes(target), (std::vector<uint8_t>{1, 2, 3})) << c.leaf;
        // Covers both leftovers at once: the old staging file and the one this failed write
        // started.
        EXPECT_EQ(namesIn(dir), std::vector<std::string>{c.leaf}) << c.leaf;
        // The message names the file the user asked for, not where it was staged.
        if (!c.stream) {
            EXPECT_NE(out.find("Could not write file " + target + "!"), std::string::npos) << out;
        }
    }
}

TEST(PointCloudFile, MissingFilesAndUnwritablePathsFail) {
    pctest::TempFolder dir;
    kx::PointCloud cloud;
    bool ok = true;
    std::string out = captureStdout([&] { ok = kx::readPointCloudFile(dir.file("none.pc"), cloud); });
    EXPECT_FALSE(ok);
    EXPECT_NE(out.find("Could not open file " + dir.file("none.pc") + " for reading!"), std::string::npos) << out;
    // Missing folders are not created on the way; the write fails instead.
    out = captureStdout([&] { ok = kx::writePointCloudFile(dir.file("no/such/folder.pc"), cloud); });
    EXPECT_FALSE(ok);
    EXPECT_NE(out.find("for writing!"), std::string::npos) << out;
    kx::PointCloudFileHeader header;
    EXPECT_FALSE(kx::readPointCloudHeader(dir.file("none.xml"), header));
}

TEST(PointCloudStream, WriterRewritesTheHeaderAndReaderHandsOutEachRecord) {
    pctest::TempFolder dir;
    // Tells the writer which type of sample to expect. It stays empty, as the samples go straight
    // to write().
    kx::DoughPointCloud kind;
    {
        // Streaming works for the binary format only. A path ending in ".xml" makes the writer
        // fail from the start, and a write to it returns false.
        kx::PointCloudStreamWriter xml(dir.file("s.xml"), kind);
        EXPECT_TRUE(xml.failed());
        kx::DoughPointSample sample;
        EXPECT_FALSE(xml.write(sample));
    }
    EXPECT_TRUE(pctest::readBytes(dir.file("s.xml")).empty());

    kx::DoughPointSampleFactory factory;
    {
        kx::PointCloudStreamWriter writer(dir.file("s.pc"), kind);
        ASSERT_FALSE(writer.failed());
        // The extremes lie in different samples: the lowest x, -2, in the second and the highest
        // y, 5, in the first. The header is right only if it is completed after the last sample.
        const Vec3<float> where[] = {{1, 5, 0}, {-2, 0, 3}, {0, 1, 1}};
        for (int i = 0; i < 3; ++i) {
            auto* s = static_cast<kx::DoughPointSample*>(factory.createSample());
            s->position = where[i];
            s->index = i;
            ASSERT_TRUE(writer.write(*s));
        }
        // The count and the box are known only now, so the file must be closed before the reader
        // opens it.
        EXPECT_TRUE(writer.close());
    }
    kx::PointCloudStreamReader reader(dir.file("s.pc"));
    EXPECT_EQ(reader.getHeader().numPoints, 3u);
    EXPECT_EQ(reader.getHeader().boundingBoxMinCorner[0], -2.0f);
    EXPECT_EQ(reader.getHeader().boundingBoxMaxCorner[1], 5.0f);
    for (int i = 0; i < 3; ++i) {
        ASSERT_FALSE(reader.atEnd());
        kx::DoughPointSample s;
        ASSERT_TRUE(reader.readNext(s));
        EXPECT_EQ(s.index, i);
    }
    // True as soon as the third record has been read, without a failed attempt first; a further
    // read then returns false.
    EXPECT_TRUE(reader.atEnd());
    kx::DoughPointSample s;
    EXPECT_FALSE(reader.readNext(s));
}

// Two writers of one file open at once (two processes saving the same
// cache) each write a file of their own; the one closed last wins whole.
TEST(PointCloudStream, TwoWritersOfOneFileDoNotMix) {
    pctest::TempFolder dir;
    const std::string target = dir.file("shared.pc");
    kx::DoughPointCloud kind;
    kx::DoughPointSampleFactory factory;
    const auto sample = [&](int index) {
        auto* s = static_cast<kx::DoughPointSample*>(factory.createSample());
        s->position = Vec3<float>(float(index), 0, 1);
        s->index = index;
        return s;
    };
    {
        // The reference file: the same three samples as the first writer below, written with no
        // second writer around.
        kx::PointCloudStreamWriter alone(dir.file("alone.pc"), kind);
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(alone.write(*sample(i)));
        ASSERT_TRUE(alone.close());
    }
    {
        // Both are open on the same target before either writes, and their writes alternate below.
        // Indices from 10 on mark the second writer's samples.
        kx::PointCloudStreamWriter first(target, kind), second(target, kind);
        for (int i = 0; i < 5; ++i) {
            // The first writer stops at three samples while the second goes on to five. The file
            // that has to win is therefore the shorter one, and leftover bytes of the longer one
            // would show in the comparison.
            if (i < 3) {
                ASSERT_TRUE(first.write(*sample(i)));
            }
            ASSERT_TRUE(second.write(*sample(10 + i)));
        }
        // Closing in this order makes the first writer the last to finish, so its three samples
        // are expected in the target.
        ASSERT_TRUE(second.close());
        ASSERT_TRUE(first.close());
    }
    EXPECT_EQ(pctest::readBytes(target), pctest::readBytes(dir.file("alone.pc")));
    // Neither writer may leave its own working file behind.
    EXPECT_EQ(namesIn(dir), (std::vector<std::string>{"alone.pc", "shared.pc"}));
}

} // namespace
