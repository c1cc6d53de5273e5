/*
 * Reads an IES file into angle tables and a candela grid, then answers how strong the light is
 * towards a direction, relative to its largest value. parse runs header, tilt and tables over one
 * stream, each step starting where the last stopped, and then extends the horizontal angles. A
 * direction query goes through directionToAngles to lookup, which interpolates in the grid. parse
 * appends to the tables, so it must run once, before the queries, which change nothing.
 */
#include "lights/LightProfile.h"

#include "core/Log.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace kx {

namespace {

constexpr float kDegreesPerRadian = 57.29578f;
constexpr float kRadiansPerDegree = 0.017453292f;
constexpr int32_t kTypeC = 1;
constexpr int32_t kTypeB = 2;
constexpr int32_t kTypeA = 3;

// Linear interpolation between (a0, v0) and (a1, v1); an interval of zero
// width gives the left value.
float interpolate(float a, float a0, float a1, float v0, float v1) {
    const float width = a1 - a0;
    if (!(width > 0.0f)) return v0;
    // Each end value is weighted by the distance to the opposite end: a = 30 between (0, 100) and
    // (90, 400) gives (30 * 400 + 60 * 100) / 90 = 200.
    return ((a - a0) * v1 + (a1 - a) * v0) / width;
}

} // namespace

LightProfile::LightProfile(const char* fileName, bool counterClockwise)
    : m_fileName(fileName ? fileName : ""), m_counterClockwise(counterClockwise) {}

// Gives false so that a caller can report and give up in one statement. The message is a format
// string with one %s for the file name.
bool LightProfile::fail(const char* message) const {
    printMessage(ERROR, kChannelShading, message, m_fileName.c_str());
    return false;
}

bool LightProfile::parse() {
    m_stream = std::make_unique<std::ifstream>(m_fileName);
    if (!m_stream->is_open()) return fail("Could not open IES-file for input: %s");
    FileTokenizer in(m_stream.get());
    if (!readHeader(in) || !readTilt(in) || !readTables(in)) return false;
    completeHorizontalAngles();
    return true;
}

// Fails only for a 2002 file with the wrong extension. Other headers get a warning and reading
// goes on, because readTilt searches ahead for its keyword.
bool LightProfile::readHeader(FileTokenizer& in) {
    Token t;
    const char* const header[] = {"IESNA", ":", "LM", "-", "63", "-"};
    bool matched = true;
    for (const char* text : header) {
        if (!in.nextTokenIs(t, text)) {
            matched = false;
            break;
        }
    }
    // The year is read only after the whole prefix matched: IESNA:LM-63-1995 gives 1995, and a
    // file without the prefix gives 0.
    if (!matched || !in.readInt(m_standardYear)) m_standardYear = 0;
    if (m_standardYear != 2002) {
        printMessage(WARNING, kChannelShading, "Non IESNA:LM-63-2002 files not fully supported: %s",
                     m_fileName.c_str());
        return true;
    }
    StringTokenizer name(m_fileName.c_str());
    Token last;
    while (name.nextToken(t)) last = t;
    if (last != "ies" && last != "IES")
        return fail("IESNA LM-63-2002 filenames must have the file extension ies or IES: %s");
    return true;
}

bool LightProfile::readTilt(FileTokenizer& in) {
    Token t;
    bool found = false;
    while (in.nextToken(t))
        if (t == "TILT") {
            found = true;
            break;
        }
    if (!found) return fail("Missing keyword TILT in IES-file: %s");
    if (!in.nextTokenIs(t, "=")) return fail("Missing '=' after keyword TILT in IES-file: %s");
    if (!in.nextToken(t)) return fail("Error while parsing IES-file TILT block: %s");
    if (t == "NONE") return true;
    if (t == "INCLUDE") {
        if (!in.readInt(m_tiltGeometry) || !in.readInt(m_tiltAngleCount))
            return fail("Error while parsing IES-file TILT block: %s");
        // Angles, then as many factors; neither is used.
        float ignored = 0.0f;
        // A count of 3 skips 2 * 3 = 6 numbers, leaving the stream at the lamp count. A negative
        // count skips nothing, and the 64-bit product cannot overflow.
        for (int64_t k = 0; k < 2 * static_cast<int64_t>(std::max(m_tiltAngleCount, 0)); ++k)
            if (!in.readFloat(ignored)) return fail("Error while parsing IES-file TILT block: %s");
        return true;
    }
    // A tilt file name: the file is not read.
    while (t.getType() != TOKEN_TYPE_NEW_LINE)
        if (!in.nextToken(t)) break;
    return true;
}

bool LightProfile::readTables(FileTokenizer& in) {
    struct IntField {
        int32_t* value;
        const char* message;
    };
    struct FloatField {
        float* value;
        const char* message;
    };
    const auto readI = [&](const IntField& f) { return in.readInt(*f.value) || fail(f.message); };
    const auto readF = [&](const FloatField& f) { return in.readFloat(*f.value) || fail(f.message); };

    if (!readI({&m_lampCount, "Error while parsing IES-file <number of lamps>: %s"}) ||
        !readF({&m_lumensPerLamp, "Error while parsing IES-file <lumens per lamp>: %s"}) ||
        !readF({&m_candelaMultiplier, "Error while parsing IES-file <candela multiplier>: %s"}) ||
        !readI({&m_verticalAnglesCount, "Error while parsing IES-file <number of vertical angles>: %s"}) ||
        !readI({&m_horizontalAnglesCount, "Error while parsing IES-file <number of horizontal angles>: %s"}) ||
        !readI({&m_photometricType, "Error while parsing IES-file <photometric type>: %s"}))
        return false;
    // Types other than B and C stop here, so the code below and completeHorizontalAngles can take
    // anything that is not Type C for Type B.
    if (m_photometricType == kTypeA) return fail("Type A IES-files not supported: %s");
    if (m_photometricType != kTypeC && m_photometricType != kTypeB) {
        printMessage(ERROR, kChannelShading, "IES-file <photometric type> = %d. Must be 1, 2 or 3: %s",
                     m_photometricType, m_fileName.c_str());
        return false;
    }
    if (!readI({&m_units, "Error while parsing IES-file <units type>: %s"}) ||
        !readF({&m_width, "Error while parsing IES-file <width>: %s"}) ||
        !readF({&m_length, "Error while parsing IES-file <length>: %s"}) ||
        !readF({&m_height, "Error while parsing IES-file <height>: %s"}) ||
        !readF({&m_ballastFactor, "Error while parsing IES-file <ballast factor>: %s"}) ||
        !readF({&m_ballastLampFactor, "Error while parsing IES-file <ballast lamp factor>: %s"}) ||
        !readF({&m_inputWatts, "Error while parsing IES-file <input watts>: %s"}))
        return false;

    // Counts come from the file: refuse what no table can be.
    const struct {
        int32_t count;
        const char* name;
    } counts[] = {{m_verticalAnglesCount, "vertical"}, {m_horizontalAnglesCount, "horizontal"}};
    // After this loop both counts are at least 1, which front() and back() on the tables rely on,
    // and at most kMaxAngleCount, which bounds the reserve below.
    for (const auto& c : counts) {
        if (c.count < 1 || c.count > kMaxAngleCount) {
            printMessage(ERROR, kChannelShading, "IES-file <number of %s angles> = %d. Must be 1 to %d: %s", c.name,
                         c.count, kMaxAngleCount, m_fileName.c_str());
            return false;
        }
    }
    const auto nv = static_cast<size_t>(m_verticalAnglesCount);
    const auto nh = static_cast<size_t>(m_horizontalAnglesCount);

    // Tables grow with what is read, so a short file claiming large counts
    // fails before it allocates much.
    float value = 0.0f;
    for (size_t j = 0; j < nv; ++j) {
        if (!in.readFloat(value)) return fail("Error while parsing IES-file <vertical angles>: %s");
        m_verticalAngles.push_back(value);
    }
    // With a single angle, first and last are the same value, so Type C accepts it only at 90
    // degrees and Type B not at all.
    const float v0 = m_verticalAngles.front(), v1 = m_verticalAngles.back();
    if (m_photometricType == kTypeC) {
        if (v0 != 0.0f && v0 != 90.0f)
            return fail("First vertical angle in Type C IES-file must be either 0.0 or 90.0 degrees: %s");
        if (v1 != 90.0f && v1 != 180.0f)
            return fail("Last vertical angle in Type C IES-file must be either 90.0 or 180.0 degrees: %s");
    } else {
        if (v0 != -90.0f && v0 != 0.0f)
            return fail("First vertical angle in Type A and Type B IES-files must be either -90.0 or 0.0 degrees: %s");
        if (v1 != 90.0f) return fail("Last vertical angle in Type A and Type B IES-files must be 90.0 degrees: %s");
    }

    for (size_t i = 0; i < nh; ++i) {
        if (!in.readFloat(value)) return fail("Error while parsing IES-file <horizontal angles>: %s");
        m_horizontalAngles.push_back(value);
    }
    // These limits let completeHorizontalAngles reach its full range: a Type C table passes with
    // one angle at 0, or with several ending at 90, 180 or 360. A single Type B angle fails.
    const float h0 = m_horizontalAngles.front(), h1 = m_horizontalAngles.back();
    if (m_photometricType == kTypeC) {
        if (h0 != 0.0f) return fail("First horizontal angle in Type C IES-file must be 0.0 degrees: %s");
        if (h1 != 0.0f && h1 != 90.0f && h1 != 180.0f && h1 != 360.0f)
            return fail("Last horizontal angle in Type C IES-file must be either 0.0, 90.0, 180.0 or 360.0 "
                        "degrees: %s");
        // Several angles ending at 0 cannot be mirrored out to 360.
        if (nh > 1 && h1 == 0.0f)
            return fail("Type C IES-file with several horizontal angles must not end at 0.0 degrees: %s");
    } else {
        if (h0 != -90.0f && h0 != 0.0f)
            return fail(
                "First horizontal angle in Type A and Type B IES-files must be either -90.0 or 0.0 degrees: %s");
        if (h1 != 90.0f)
            return fail("Last horizontal angle in Type A and Type B IES-files must be 90.0 degrees: %s");
    }

    m_candelaValues.reserve(nh);
    for (size_t i = 0; i < nh; ++i) {
        std::vector<float> row;
        for (size_t j = 0; j < nv; ++j) {
            if (!in.readFloat(value)) return fail("Error while parsing IES-file <candela values>: %s");
            row.push_back(value * m_candelaMultiplier);
            // Taken after the multiplier, in the scale of the stored values that lookup divides by
            // it. A table with no positive value leaves it at 0.
            m_maxCandela = std::max(m_maxCandela, row.back());
        }
        m_candelaValues.push_back(std::move(row));
    }
    return true;
}

// Appends the table reflected about its last angle, starting from the last but one so that the
// mirror angle is not doubled. Angles 0, 45, 90 gain 180 - 45 = 135 and 180 - 0 = 180, with the
// rows of 45 and 0 copied alongside.
void LightProfile::mirrorHorizontalAngles() {
    const auto nh = static_cast<size_t>(m_horizontalAnglesCount);
    const float last = m_horizontalAngles[nh - 1];
    for (size_t i = 0; i + 1 < nh; ++i) {
        m_horizontalAngles.push_back(2.0f * last - m_horizontalAngles[nh - 2 - i]);
        m_candelaValues.push_back(m_candelaValues[nh - 2 - i]);
    }
    m_horizontalAnglesCount = static_cast<int32_t>(2 * nh - 1);
}

// Type C tables end up covering 0 to 360 degrees and Type B tables -90 to 90, so lookup needs no
// symmetry rules of its own.
void LightProfile::completeHorizontalAngles() {
    if (m_photometricType == kTypeC) {
        // One angle means the light is the same all round. Repeating its row at 360 gives lookup
        // an interval to work in, as findInterval needs two angles.
        if (m_horizontalAnglesCount == 1) {
            m_horizontalAngles.push_back(360.0f);
            m_candelaValues.push_back(m_candelaValues[0]);
            m_horizontalAnglesCount = 2;
            return;
        }
        // The last angle is 90, 180 or 360 here: at most two mirrorings.
        for (int k = 0; k < 2 && m_horizontalAngles.back() < 360.0f; ++k) mirrorHorizontalAngles();
        return;
    }
    // A half table is reflected about 0, with the negated angles in front to keep the order: 0,
    // 45, 90 becomes -90, -45, 0, 45, 90. The loop stops at index 1 so that 0 is not doubled.
    if (m_horizontalAngles.front() == 0.0f) {
        const auto nh = static_cast<size_t>(m_horizontalAnglesCount);
        std::vector<float> angles;
        std::vector<std::vector<float>> rows;
        for (size_t i = nh - 1; i >= 1; --i) {
            angles.push_back(-m_horizontalAngles[i]);
            rows.push_back(m_candelaValues[i]);
        }
        angles.insert(angles.end(), m_horizontalAngles.begin(), m_horizontalAngles.end());
        rows.insert(rows.end(), m_candelaValues.begin(), m_candelaValues.end());
        m_horizontalAngles = std::move(angles);
        m_candelaValues = std::move(rows);
        m_horizontalAnglesCount = static_cast<int32_t>(2 * nh - 1);
    }
}

int32_t LightProfile::findInterval(const std::vector<float>& angles, float a) {
    // The negated comparisons also send a NaN angle to -1.
    if (angles.size() < 2 || !(a >= angles.front()) || !(a <= angles.back())) return -1;
    // The first match wins, so an angle on a shared border belongs to the lower interval: 45 in 0,
    // 45, 90 gives index 0.
    for (size_t i = 0; i + 1 < angles.size(); ++i)
        if (angles[i] <= a && a <= angles[i + 1]) return static_cast<int32_t>(i);
    return -1;
}

float LightProfile::lookup(float h, float v) const {
    // Covers a profile with no rows or no positive value, and keeps the final division from
    // dividing by 0.
    if (!(m_maxCandela > 0.0f) || m_candelaValues.empty()) return 0.0f;
    const int32_t i = findInterval(m_horizontalAngles, h);
    const int32_t j = findInterval(m_verticalAngles, v);
    // Interpolates one row at v. Call it only when j is not -1, because the cast to size_t would
    // turn that into a huge index.
    const auto vertical = [&](int32_t row) {
        const std::vector<float>& c = m_candelaValues[static_cast<size_t>(row)];
        const auto jj = static_cast<size_t>(j);
        return interpolate(v, m_verticalAngles[jj], m_verticalAngles[jj + 1], c[jj], c[jj + 1]);
    };
    float value = 0.0f;
    if (m_horizontalAnglesCount == 1 && j >= 0) {
        value = vertical(0);
    } else if (m_verticalAnglesCount == 1) {
        // With one vertical angle findInterval gives -1 for j, so v is ignored and each row's
        // single value is used.
        if (i >= 0) {
            const auto ii = static_cast<size_t>(i);
            value = interpolate(h, m_horizontalAngles[ii], m_horizontalAngles[ii + 1], m_candelaValues[ii][0],
                                m_candelaValues[ii + 1][0]);
        }
    } else if (i >= 0 && j >= 0) {
        const auto ii = static_cast<size_t>(i);
        value = interpolate(h, m_horizontalAngles[ii], m_horizontalAngles[ii + 1], vertical(i), vertical(i + 1));
    }
    return value / m_maxCandela;
}

// The ratio is the downward share of the length, so (0, -1, 0) has vertical 0 in Type C and 90 in
// Type B. Without the counter-clockwise turn, (0, 0, -1) has horizontal 90.
void LightProfile::directionToAngles(const Vec3<float>& d, float& horizontal, float& vertical) const {
    const float length = d.length();
    // Rounding can push the quotient just past 1, where asin and acos give NaN, hence the clamp. A
    // zero vector counts as straight down.
    const float ratio = length > 0.0f ? std::clamp(-d.y / length, -1.0f, 1.0f) : 1.0f;
    // atan2 gives the quadrant rule of the tables and 0 straight up or down.
    float h = std::atan2(-d.z, d.x) * kDegreesPerRadian;
    if (m_photometricType == kTypeB) {
        vertical = std::asin(ratio) * kDegreesPerRadian;
        horizontal = m_counterClockwise ? -h : h;
        return;
    }
    vertical = std::acos(ratio) * kDegreesPerRadian;
    if (h < 0.0f) h += 360.0f;
    // An h of 0 becomes 360 here, which is still inside the table because a completed Type C table
    // ends at 360.
    horizontal = m_counterClockwise ? 360.0f - h : h;
}

float LightProfile::getCandelaForDirection(const Vec3<float>& d) const {
    // directionToAngles would take a zero vector for straight down, so it is turned away first.
    if (!(d.length() > 0.0f)) return 0.0f;
    float h = 0.0f, v = 0.0f;
    directionToAngles(d, h, v);
    return lookup(h, v);
}

float LightProfile::getCandela(const float angles[2]) const {
    // The caller's pair has the vertical angle first, while lookup takes the horizontal one first.
    return lookup(angles[1] * kDegreesPerRadian, angles[0] * kDegreesPerRadian);
}

// Integrates the sphere's area element over the cell. A Type C cell spanning the whole sphere
// gives (1 + 1) * 2 pi = 4 pi. Type B uses the sine because its vertical angle is measured from
// the horizontal plane. c0 must hold the smaller angles, or the result can turn negative.
float LightProfile::cellSolidAngle(const float c0[2], const float c1[2]) const {
    if (m_photometricType == kTypeC) return (std::cos(c0[0]) - std::cos(c1[0])) * (c1[1] - c0[1]);
    if (m_photometricType == kTypeB) return (std::sin(c1[0]) - std::sin(c0[0])) * (c1[1] - c0[1]);
    if (m_photometricType == kTypeA)
        printMessage(ERROR, kChannelShading, "IES-files of Type A not supported: %s", m_fileName.c_str());
    return 0.0f;
}

// Undoes directionToAngles, including the counter-clockwise turn: in Type C without that turn,
// horizontal 90 and vertical 90 give (0, 0, -1).
Vec3<float>& LightProfile::anglesToDirection(Vec3<float>& out, float horizontal, float vertical) const {
    const float v = vertical * kRadiansPerDegree;
    if (m_photometricType == kTypeC) {
        const float h = (m_counterClockwise ? 360.0f - horizontal : horizontal) * kRadiansPerDegree;
        out = Vec3<float>(std::sin(v) * std::cos(h), -std::cos(v), -std::sin(v) * std::sin(h));
        const float length = out.length();
        if (length > 0.0f) out = out * (1.0f / length);
        return out;
    }
    if (m_photometricType == kTypeB) {
        const float h = (m_counterClockwise ? -horizontal : horizontal) * kRadiansPerDegree;
        return out = Vec3<float>(std::cos(v) * std::cos(h), -std::sin(v), -std::cos(v) * std::sin(h));
    }
    if (m_photometricType == kTypeA)
        printMessage(ERROR, kChannelShading, "IES-files of Type A not supported: %s", m_fileName.c_str());
    return out = Vec3<float>(0, 0, 0);
}

// After parse the horizontal angles printed include the mirrored ones, and the candela values
// include the multiplier but are not normalised.
void LightProfile::dump() const {
    std::printf("LightProfile:\n");
    std::printf("m_lampCount = %d\n", m_lampCount);
    std::printf("m_lumensPerLamp = %f\n", static_cast<double>(m_lumensPerLamp));
    std::printf("m_candelaMultiplier = %f\n", static_cast<double>(m_candelaMultiplier));
    std::printf("m_verticalAnglesCount = %d\n", m_verticalAnglesCount);
    std::printf("m_horizontalAnglesCount = %d\n", m_horizontalAnglesCount);
    std::printf("m_photometricType = %d\n", m_photometricType);
    std::printf("m_units = %d\n", m_units);
    std::printf("m_width = %f\n", static_cast<double>(m_width));
    std::printf("m_length = %f\n", static_cast<double>(m_length));
    std::printf("m_height = %f\n", static_cast<double>(m_height));
    std::printf("m_ballastFactor = %f\n", static_cast<double>(m_ballastFactor));
    std::printf("m_ballastLampFactor = %f\n", static_cast<double>(m_ballastLampFactor));
    std::printf("m_inputWatts = %f\n", static_cast<double>(m_inputWatts));
    std::printf("m_verticalAngles =\n");
    for (float a : m_verticalAngles) std::printf("%f\n", static_cast<double>(a));
    std::printf("\nm_horizontalAngles =\n");
    for (float a : m_horizontalAngles) std::printf("%f\n", static_cast<double>(a));
    std::printf("\nm_candelaValues = \n");
    for (size_t i = 0; i < m_candelaValues.size(); ++i) {
        std::printf("row %zu:\n", i + 1);
        for (size_t j = 0; j < m_candelaValues[i].size(); ++j)
            std::printf("column %zu: %f\n", j + 1, static_cast<double>(m_candelaValues[i][j]));
        std::printf("\n");
    }
    std::printf("\n");
}

} // namespace kx
