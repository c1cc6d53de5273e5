// A light's photometric profile read from an IES (LM-63) file, Types C and
// B: the relative intensity towards a direction leaving the light.
#pragma once

#include "core/Vec.h"
#include "lights/Tokenizer.h"

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace kx {

// Built by the light converter on the host thread: construct, parse once
// (on false the caller drops the profile), then only read, by any number of
// render and photon threads at once. Intensities are candela values divided
// by the file's largest one.
class LightProfile {
public:
    // Counts of vertical or horizontal angles above this are refused: no
    // measured profile comes near it.
    static constexpr int32_t kMaxAngleCount = 4096;

    LightProfile(const char* fileName, bool counterClockwise);

    // Opens and reads the file; every problem is reported as an ERROR naming
    // the file, and gives false.
    [[nodiscard]] bool parse();

    // The normalised intensity towards d (the light's local frame, any
    // length); 0 for d = 0.
    [[nodiscard]] float getCandelaForDirection(const Vec3<float>& d) const;
    // angles[0] vertical, angles[1] horizontal, radians.
    [[nodiscard]] float getCandela(const float angles[2]) const;
    // Solid angle of the cell between corners (vertical, horizontal), radians.
    [[nodiscard]] float cellSolidAngle(const float c0[2], const float c1[2]) const;
    // The unit direction of (horizontal, vertical) in degrees.
    Vec3<float>& anglesToDirection(Vec3<float>& out, float horizontal, float vertical) const;
    // The inverse, in degrees.
    void directionToAngles(const Vec3<float>& d, float& horizontal, float& vertical) const;
    // The interpolated intensity at (horizontal, vertical) in degrees; 0
    // outside the tables.
    [[nodiscard]] float lookup(float horizontal, float vertical) const;
    // Writes the profile to standard output.
    void dump() const;

    [[nodiscard]] int32_t getHorizontalAnglesCount() const { return m_horizontalAnglesCount; }
    [[nodiscard]] int32_t getVerticalAnglesCount() const { return m_verticalAnglesCount; }
    [[nodiscard]] float getHorizontalAngle(int32_t i) const { return m_horizontalAngles[static_cast<size_t>(i)]; }
    [[nodiscard]] float getVerticalAngle(int32_t i) const { return m_verticalAngles[static_cast<size_t>(i)]; }
    // Candela (after the multiplier) at horizontal index i, vertical j.
    [[nodiscard]] float getCandelaValue(int32_t i, int32_t j) const {
        return m_candelaValues[static_cast<size_t>(i)][static_cast<size_t>(j)];
    }
    [[nodiscard]] float getMaxCandela() const { return m_maxCandela; }
    [[nodiscard]] int32_t getPhotometricType() const { return m_photometricType; }
    [[nodiscard]] int32_t getStandardYear() const { return m_standardYear; }
    [[nodiscard]] int32_t getCellCount() const {
        return (m_verticalAnglesCount - 1) * (m_horizontalAnglesCount - 1);
    }
    // The index i with angles[i] <= a <= angles[i + 1], or -1.
    [[nodiscard]] static int32_t findInterval(const std::vector<float>& angles, float a);
    [[nodiscard]] static bool isValidSolidAngle(float omega) { return omega >= 0.0f && omega <= 12.566371f; }

private:
    bool fail(const char* message) const;
    bool readHeader(::FileTokenizer& in);
    bool readTilt(::FileTokenizer& in);
    bool readTables(::FileTokenizer& in);
    void completeHorizontalAngles();
    void mirrorHorizontalAngles();

    std::string m_fileName;
    std::unique_ptr<std::ifstream> m_stream;
    bool m_counterClockwise;
    int32_t m_standardYear = 0;
    int32_t m_tiltGeometry = 0;
    int32_t m_tiltAngleCount = 0;
    int32_t m_lampCount = 0;
    float m_lumensPerLamp = 0;
    float m_candelaMultiplier = 0;
    int32_t m_verticalAnglesCount = 0;
    int32_t m_horizontalAnglesCount = 0;
    int32_t m_photometricType = 0;
    int32_t m_units = 0;
    float m_width = 0, m_length = 0, m_height = 0;
    float m_ballastFactor = 0;
    float m_ballastLampFactor = 0;
    float m_inputWatts = 0;
    std::vector<float> m_verticalAngles;
    std::vector<float> m_horizontalAngles;
    std::vector<std::vector<float>> m_candelaValues;
    float m_maxCandela = 0;
};

} // namespace kx
