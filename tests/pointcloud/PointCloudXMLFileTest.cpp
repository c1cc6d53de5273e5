/*
 * Checks point clouds written to and read from XML: what a round trip keeps, how freely a document
 * may be laid out, and what makes a read fail. Most tests write a small document into a temporary
 * folder, read it into a typed cloud and compare its samples, capturing standard output where a
 * message matters. Shared helpers fill in the header, write gzip files and check that a refused
 * file causes no large allocation. Included files are held to the same rules as the main document.
 * The last test reads samples one at a time through the stream reader, with no cloud to read into.
 */
#include "pointcloud/PointCloudFile.h"

#include "PointCloudTestSupport.h"
#include "support/LargestAllocation.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

namespace {

using kx::Vec3;
using pctest::captureStdout;
using IrradianceCloud = kx::TypedPointCloud<kx::IrradianceSampleFactory>;

// The two placeholders are filled in by headerFor. The point count stays 1 even for bodies with
// two samples, and the tests still expect both, so the count does not limit the read.
const char* const kHeader = R"(<header><version>1</version><description>KX Point Cloud</description>
<type>%TYPE%</type><typeId>%ID%</typeId><compression>0</compression><numPoints>1</numPoints></header>)";

std::string headerFor(const std::string& type, int id) {
    std::string h = kHeader;
    // The lengths 6 and 4 are those of the placeholders themselves. If one were missing from the
    // template, find would give npos and replace would throw.
    h.replace(h.find("%TYPE%"), 6, type);
    h.replace(h.find("%ID%"), 4, std::to_string(id));
    return h;
}

// A 17-byte file that looks like an LZMA stream declaring a 48 MiB dictionary.
void writeLzmaLookalike(const std::string& path) {
    const unsigned char lzma[17] = {0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x23, 0x9b};
    // The length is passed explicitly because the first byte is zero, which would end a C string
    // at once.
    pctest::writeText(path, std::string(reinterpret_cast<const char*>(lzma), sizeof lzma));
}

// Reading `path` fails with `message` and allocates nothing of 1 MiB or more.
void expectRefusedSmall(const std::string& path, const char* message) {
    // The flag starts as true, so only a read that really ran and returned false can pass.
    bool ok = true;
    std::string log;
    // The cloud, the captured log and the read all sit inside the measured call, so the largest
    // single allocation among them is what gets reported.
    const size_t largest = testsupport::largestAllocationOf([&] {
        kx::DoughPointCloud refused;
        log = captureStdout([&] { ok = kx::readPointCloudFile(path, refused); });
    });
    EXPECT_FALSE(ok) << path;
    EXPECT_NE(log.find(message), std::string::npos) << log;
    // Where allocations cannot be measured the size check is skipped, but the refusal and its
    // message are still checked.
    if (testsupport::canMeasureAllocations()) {
        EXPECT_LT(largest, size_t(1) << 20) << path;
    }
}

bool writeGzip(const std::string& path, const std::string& text) {
    gzFile out = gzopen(path.c_str(), "wb");
    if (!out) return false;
    // gzwrite returns the number of uncompressed bytes it took, so the count is compared with the
    // text and not with the file size.
    const bool written = gzwrite(out, text.data(), unsigned(text.size())) == int(text.size());
    // gzclose comes first in the condition so that it runs even after a failed write. It also
    // flushes the remaining data, so its result decides whether the file is complete.
    return gzclose(out) == Z_OK && written;
}

TEST(PointCloudXMLFile, IrradianceCloudRoundTripsWithoutItsFaceNormal) {
    pctest::TempFolder dir;
    IrradianceCloud cloud;
    for (int i = 0; i < 3; ++i) {
        auto* s = static_cast<kx::IrradianceSample*>(cloud.getSampleFactory().createSample());
        // The values are chosen for how they print: 0.1 has a short form, 100 needs no decimals,
        // and 1/3 has no exact one.
        s->position = Vec3<float>(float(i) + 0.1f, 100.0f, 1.0f / 3.0f);
        s->normal = Vec3<float>(0, 0, 1);
        s->facenormal = Vec3<float>(0, 1, 0);
        s->irradiance = Vec3<float>(0.5f, 0.25f, 2);
        s->rgrad = Vec3<float>(1, 2, 3);
        s->tgrad = Vec3<float>(4, 5, 6);
        s->radius = 0.125f;
        s->depth = -2;
        s->occlusion = 0.5f;
        // A group of -1 is written as the unsigned number 4294967295 and must come back as -1.
        s->groupid = -1;
        cloud.insert(s);
    }
    kx::Mtx4<float> m;
    // One element that differs from the identity shows whether the matrix travels with the file.
    m.m[13] = -4;
    cloud.setObjectToWorldMatrix(m);
    const std::string path = dir.file("irr.xml");
    ASSERT_TRUE(kx::writePointCloudFile(path, cloud));
    const std::string text = pctest::readText(path);
    // rfind with position 0 can match only at the start, so this tests the prefix, including the
    // tabs and line breaks.
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<pointCloud>\n\t<header>\n\t\t<version>1</version>", 0),
              0u)
        << text.substr(0, 200);
    EXPECT_NE(text.find("<x>0.1</x>"), std::string::npos);
    EXPECT_NE(text.find("<y>100</y>"), std::string::npos);
    // Numbers carry six significant digits, so 1/3 is stored as 0.333333 and does not come back
    // bit for bit. The read below therefore compares z with 0.333333f.
    EXPECT_NE(text.find("<z>0.333333</z>"), std::string::npos);
    EXPECT_NE(text.find("<groupid>4294967295</groupid>"), std::string::npos);
    // The header still lists the face normal as a variable, while the samples have no element for
    // it. A reader cannot take the list as proof that the data is there.
    EXPECT_NE(text.find("<variableName>facenormal</variableName>"), std::string::npos);
    EXPECT_EQ(text.find("<facenormal>"), std::string::npos);

    kx::PointCloudFileHeader header;
    ASSERT_TRUE(kx::readPointCloudHeader(path, header));
    EXPECT_EQ(header.numVariables, 10u);
    EXPECT_EQ(header.variables.size(), 10u);
    // Six vectors of 12 bytes make 72, radius, occlusion and group add 12, and the one-byte depth
    // brings it to 85.
    EXPECT_EQ(header.pointSize, 85u);
    EXPECT_STREQ(header.type, "irradiancePoint");
    EXPECT_EQ(header.variables[7].dataTypeSize, 1);

    IrradianceCloud back;
    ASSERT_TRUE(kx::readPointCloudFile(path, back));
    ASSERT_EQ(back.getSamples().size(), 3u);
    const auto* s = static_cast<const kx::IrradianceSample*>(back.getSamples()[2]);
    EXPECT_FLOAT_EQ(s->position.x, 2.1f);
    EXPECT_FLOAT_EQ(s->position.z, 0.333333f);
    EXPECT_EQ(s->tgrad, Vec3<float>(4, 5, 6));
    EXPECT_EQ(s->irradiance, Vec3<float>(0.5f, 0.25f, 2));
    EXPECT_EQ(s->depth, -2);
    EXPECT_EQ(s->groupid, -1);
    EXPECT_EQ(s->occlusion, 0.5f);
    EXPECT_EQ(s->facenormal, Vec3<float>()) << "not carried by XML";
    EXPECT_EQ(back.getObjectToWorldMatrix().m[13], -4.0f);
}

TEST(PointCloudXMLFile, ArrayCloudsRoundTripAndStoredSizesNeverPassTheArrays) {
    pctest::TempFolder dir;
    kx::RGBArrayPointCloud cloud(3);
    auto* s = static_cast<kx::RGBArrayPointSample*>(cloud.getSampleFactory().createSample());
    s->index = 4;
    // The three channels start at 0, 10 and 20, so a mix-up between channels or positions would
    // show in the values.
    for (int i = 0; i < 3; ++i) s->rvalues[i] = float(i), s->gvalues[i] = float(10 + i), s->bvalues[i] = float(20 + i);
    cloud.insert(s);
    ASSERT_TRUE(kx::writePointCloudFile(dir.file("rgb.xml"), cloud));
    kx::RGBArrayPointCloud back(3);
    ASSERT_TRUE(kx::readPointCloudFile(dir.file("rgb.xml"), back));
    ASSERT_EQ(back.getSamples().size(), 1u);
    const auto* r = static_cast<const kx::RGBArrayPointSample*>(back.getSamples()[0]);
    EXPECT_EQ(r->index, 4);
    EXPECT_EQ(r->gvalues[2], 12.0f);
    EXPECT_EQ(r->bvalues[0], 20.0f);

    // "values" before "size", a size beyond the arrays, and extra "f".
    pctest::writeText(dir.file("f.xml"), "<pointCloud>" + headerFor("floatArrayPoint", 7) +
                                             "<body><floatArrayPoint><values><f>1</f><f>2</f><f>3</f><f>4</f></values>"
                                             "<size>1000</size><index>9</index></floatArrayPoint>"
                                             "<floatArrayPoint><size>1</size><values><f>5</f><f>6</f></values>"
                                             "</floatArrayPoint></body></pointCloud>");
    // This cloud's arrays hold two values, which caps the first sample: of four values two are
    // kept, and the stored size of 1000 becomes 2.
    kx::FloatArrayPointCloud floats(2);
    ASSERT_TRUE(kx::readPointCloudFile(dir.file("f.xml"), floats));
    ASSERT_EQ(floats.getSamples().size(), 2u);
    const auto* a = static_cast<const kx::FloatArrayPointSample*>(floats.getSamples()[0]);
    EXPECT_EQ(a->size, 2);
    EXPECT_EQ(a->index, 9);
    EXPECT_EQ(a->values[1], 2.0f);
    const auto* b = static_cast<const kx::FloatArrayPointSample*>(floats.getSamples()[1]);
    // Here the size of 1 comes before the values, so the second value, 6, is dropped although the
    // array has room for it.
    EXPECT_EQ(b->size, 1);
    EXPECT_EQ(b->values[0], 5.0f);
    EXPECT_EQ(b->values[1], 0.0f) << "beyond the stored size";
}

TEST(PointCloudXMLFile, ReadsAnyChildOrderSkipsOtherTypesAndIgnoresTheRootName) {
    pctest::TempFolder dir;
    // The root is called "other", the first sample element has another type's name, and the
    // photon's children are out of order with an unknown one at the end. Only the photon may be
    // read.
    pctest::writeText(dir.file("p.xml"),
                      "<other>" + headerFor("photonPoint", 4) +
                          "<body>\n<irradiancePoint><position><x>9</x></position></irradiancePoint>\n"
                          "<photonPoint><flux><b>3</b><r>1</r></flux><position><z>2</z><y>1</y><x>0.5</x></position>"
                          "<incident><x>junk</x><y></y><z> 7 trailing</z></incident><extra/></photonPoint>\n"
                          "</body></other>");
    kx::PhotonPointCloud cloud;
    ASSERT_TRUE(kx::readPointCloudFile(dir.file("p.xml"), cloud));
    ASSERT_EQ(cloud.getSamples().size(), 1u);
    const auto* s = static_cast<const kx::PhotonPointSample*>(cloud.getSamples()[0]);
    EXPECT_EQ(s->position, Vec3<float>(0.5f, 1, 2));
    // The flux has no green element, so that component keeps its initial 0.
    EXPECT_EQ(s->flux, Vec3<float>(1, 0, 3));
    // For z the leading number is taken from " 7 trailing", and the blanks and the rest of the
    // text are ignored.
    EXPECT_EQ(s->incident, Vec3<float>(0, 0, 7)) << "unparsable and empty values leave the field";
}

TEST(PointCloudXMLFile, BodyFromALocalFileThroughXInclude) {
    pctest::TempFolder dir;
    pctest::writeText(dir.file("body.xml"),
                      "<body><doughPoint><position><x>1</x></position><index>3</index></doughPoint>"
                      "<doughPoint><index>4</index></doughPoint></body>");
    // The header stays in the main document and only the body is included. The relative name is
    // resolved against the folder of the main file, not the working directory.
    pctest::writeText(dir.file("main.xml"), "<pointCloud xmlns:xi=\"http://www.w3.org/2001/XInclude\">" +
                                                headerFor("doughPoint", 6) +
                                                "<xi:include href=\"body.xml\"/></pointCloud>");
    kx::DoughPointCloud cloud;
    bool ok = false;
    const std::string out = captureStdout([&] { ok = kx::readPointCloudFile(dir.file("main.xml"), cloud); });
    EXPECT_TRUE(ok);
    EXPECT_NE(out.find("Did XInclude inclusions"), std::string::npos) << out;
    ASSERT_EQ(cloud.getSamples().size(), 2u);
    EXPECT_EQ(static_cast<const kx::DoughPointSample*>(cloud.getSamples()[1])->index, 4);
    EXPECT_EQ(cloud.getSamples()[0]->position.x, 1.0f);
}

TEST(PointCloudXMLFile, NoNetworkNoExternalEntitiesNoDTD) {
    pctest::TempFolder dir;
    // The file holds a valid number on purpose: if the entity were expanded the index would read
    // 1234, so the 0 below shows that it was not.
    pctest::writeText(dir.file("secret.txt"), "1234");
    // An external entity stays a reference: its file is never read in.
    pctest::writeText(dir.file("entity.xml"),
                      "<?xml version=\"1.0\"?>\n<!DOCTYPE pointCloud [<!ENTITY e SYSTEM \"secret.txt\">]>\n"
                      "<pointCloud>" + headerFor("doughPoint", 6) +
                          "<body><doughPoint><index>&e;</index></doughPoint></body></pointCloud>");
    kx::DoughPointCloud cloud;
    // The read still succeeds: the unresolved reference merely gives the index no usable text, and
    // the sample itself is kept.
    ASSERT_TRUE(kx::readPointCloudFile(dir.file("entity.xml"), cloud));
    ASSERT_EQ(cloud.getSamples().size(), 1u);
    EXPECT_EQ(static_cast<const kx::DoughPointSample*>(cloud.getSamples()[0])->index, 0);

    // An inclusion over the network is refused.
    pctest::writeText(dir.file("net.xml"), "<pointCloud xmlns:xi=\"http://www.w3.org/2001/XInclude\">"
                                           "<xi:include href=\"http://127.0.0.1:9/body.xml\"/></pointCloud>");
    bool ok = true;
    const std::string out = captureStdout([&] { ok = kx::readPointCloudFile(dir.file("net.xml"), cloud); });
    // A refused inclusion fails the whole read; the document is not accepted with the included
    // part left out.
    EXPECT_FALSE(ok);
    EXPECT_NE(out.find("XInclude processing failed"), std::string::npos) << out;
    EXPECT_NE(out.find("for reading!"), std::string::npos);
}

TEST(PointCloudXMLFile, BrokenDocumentsFailWithTheirMessages) {
    pctest::TempFolder dir;
    // The first two texts fail in the XML parser, one for unclosed elements and one for having no
    // content. The third is well formed and fails only when the header is looked for.
    const struct {
        const char* name;
        const char* text;
        const char* message;
    } cases[] = {
        {"not xml", "<pointCloud><header>", "Error opening file in xmlsource"},
        {"empty", "", "Error opening file in xmlsource"},
        {"no header", "<pointCloud><body/></pointCloud>", "holds no point cloud header!"},
    };
    for (const auto& c : cases) {
        pctest::writeText(dir.file("bad.xml"), c.text);
        kx::DoughPointCloud cloud;
        bool ok = true;
        const std::string out = captureStdout([&] { ok = kx::readPointCloudFile(dir.file("bad.xml"), cloud); });
        EXPECT_FALSE(ok) << c.name;
        EXPECT_NE(out.find(c.message), std::string::npos) << c.name << "\n" << out;
        // A failed read must leave the cloud without samples.
        EXPECT_TRUE(cloud.getSamples().empty());
    }

    // Another version and another type: warnings, and the read goes on.
    std::string other = headerFor("doughPoint", 6);
    // The replaced text "<version>1" is 10 characters long, so only the digit changes and the
    // closing tag stays.
    other.replace(other.find("<version>1"), 10, "<version>3");
    pctest::writeText(dir.file("v.xml"), "<pointCloud>" + other + "<body><doughPoint/></body></pointCloud>");
    kx::PhotonPointCloud photons;
    bool ok = false;
    const std::string out = captureStdout([&] { ok = kx::readPointCloudFile(dir.file("v.xml"), photons); });
    EXPECT_TRUE(ok);
    EXPECT_NE(out.find("(version = 3 | current version = 1)"), std::string::npos) << out;
    EXPECT_NE(out.find("is of a different type"), std::string::npos);
    // The type named in the file picks which elements are read, and the cloud's factory decides
    // what they become, so a doughPoint element ends up as a photon sample here.
    EXPECT_EQ(photons.getSamples().size(), 1u) << "every element named after the file's type";

    // Texts longer than their fields are cut.
    const std::string longName(50, 'q');
    // This header has no version, type number or point count, and reading it still succeeds.
    pctest::writeText(dir.file("long.xml"), "<pointCloud><header><type>" + longName + "</type><variableDefinition>"
                                                "<variableName>" + longName + " second</variableName>"
                                                "</variableDefinition></header></pointCloud>");
    kx::PointCloudFileHeader header;
    ASSERT_TRUE(kx::readPointCloudHeader(dir.file("long.xml"), header));
    // Of 50 characters 31 are kept.
    EXPECT_EQ(kx::pointCloudText(header.type), std::string(31, 'q'));
    ASSERT_EQ(header.numVariables, 1u);
    // The cut falls inside the run of q, so the second word is gone as well.
    EXPECT_EQ(kx::pointCloudText(header.variables[0].variableName), std::string(31, 'q'));
}

// Files are read as they are or, when gzip, inflated (bounded by the
// file); nothing else is decompressed. A 17-byte file that reads as an LZMA
// stream declaring a 48 MiB dictionary (found by fuzzing) made libxml2's own
// file input allocate and clear that dictionary, for a second a read.
TEST(PointCloudXMLFile, OnlyGzipFilesAreInflatedAndNoFileDeclaresItsOwnBuffers) {
    pctest::TempFolder dir;
    const std::string document = "<pointCloud>" + headerFor("doughPoint", 6) + "<body><doughPoint/></body></pointCloud>";
    // The name ends in .xml like that of a plain file, so gzip has to be recognised from the
    // content.
    const std::string gzipped = dir.file("gzip.xml");
    ASSERT_TRUE(writeGzip(gzipped, document));
    kx::DoughPointCloud cloud;
    ASSERT_TRUE(kx::readPointCloudFile(gzipped, cloud));
    EXPECT_EQ(cloud.getSamples().size(), 1u);

    writeLzmaLookalike(dir.file("lzma.xml"));
    // The bytes are handed to the parser as they are and are not XML, so the message is the same
    // as for an empty file.
    expectRefusedSmall(dir.file("lzma.xml"), "Error opening file in xmlsource");
}

// Included files come through the same input as the document: gzip is
// inflated, nothing else is decompressed, and names libxml2 escapes when it
// resolves them still open.
TEST(PointCloudXMLFile, IncludedFilesAreReadAsTheDocumentIs) {
    pctest::TempFolder dir;
    // Writes a document that includes the given name and returns its path, so the call can stand
    // directly where a path is expected. Using the same name again overwrites the earlier
    // document.
    const auto including = [&](const std::string& name, const std::string& href) {
        pctest::writeText(dir.file(name), "<pointCloud xmlns:xi=\"http://www.w3.org/2001/XInclude\">" +
                                              headerFor("doughPoint", 6) + "<xi:include href=\"" + href +
                                              "\"/></pointCloud>");
        return dir.file(name);
    };
    const std::string body = "<body><doughPoint><index>7</index></doughPoint></body>";
    ASSERT_TRUE(writeGzip(dir.file("body gz.xml"), body));
    // The file on disk has a space in its name and both references escape it as %20, so the name
    // must be unescaped before opening. One reference is relative, the other an absolute file URL.
    for (const std::string& href : {std::string("body%20gz.xml"), "file://" + dir.file("body%20gz.xml")}) {
        kx::DoughPointCloud cloud;
        bool ok = false;
        const std::string log = captureStdout([&] { ok = kx::readPointCloudFile(including("gz.xml", href), cloud); });
        ASSERT_TRUE(ok) << href << log;
        ASSERT_EQ(cloud.getSamples().size(), 1u) << href;
        EXPECT_EQ(static_cast<const kx::DoughPointSample*>(cloud.getSamples()[0])->index, 7) << href;
    }

    writeLzmaLookalike(dir.file("lzma.xml"));
    // The included file is turned down without a large allocation, and that fails the outer
    // document with the inclusion's message.
    expectRefusedSmall(including("main.xml", "lzma.xml"), "XInclude processing failed");
}

TEST(PointCloudXMLFile, StreamReaderStepsFromSampleToSample) {
    pctest::TempFolder dir;
    kx::DoughPointCloud cloud;
    // Indices start at 10 so that they differ from both the loop counter and a default of 0.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(cloud.addVertexSample(Vec3<float>(float(i), 0, 0), 10 + i, {}));
    ASSERT_TRUE(kx::writePointCloudFile(dir.file("d.xml"), cloud));
    kx::PointCloudStreamReader reader(dir.file("d.xml"));
    // The header is available as soon as the reader is constructed, before any sample has been
    // read.
    EXPECT_EQ(reader.getHeader().numPoints, 3u);
    for (int i = 0; i < 3; ++i) {
        // A new sample in each round keeps values of the previous one from passing as freshly
        // read.
        kx::DoughPointSample s;
        ASSERT_TRUE(reader.readNext(s));
        EXPECT_EQ(s.index, 10 + i);
    }
    // The end is known right after the third sample, without a further read that fails.
    EXPECT_TRUE(reader.atEnd());
}

} // namespace
