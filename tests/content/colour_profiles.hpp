/*
 * Turns an RgbSpace into two things that must agree: an ICC profile as a string and the 8-bit
 * values a colour has in that space. Both rest on to_d50_xyz, so the matrix in the profile and the
 * one behind the expected colour are the same. from_srgb goes from sRGB bytes to linear light,
 * through D50 XYZ into the target space, and back to bytes with that space's tone curve;
 * icc_profile writes the same matrix and curve as tags.
 */
#pragma once
// Small RGB colour profiles (primaries, white point and tone curve, as
// cameras and phones embed them) built byte by byte for the colour tests, and
// the colour a given sRGB colour has in such a space, computed here without
// any colour library so the decoder's conversion is checked against an
// independent sum.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <string>

namespace vtrv::content::testing {

struct Chromaticity {
  double x, y;
};

enum class Tone { srgb, gamma };

struct RgbSpace {
  Chromaticity red, green, blue, white;
  Tone tone;
  double gamma;  // for Tone::gamma
};

inline constexpr Chromaticity D65{0.3127, 0.3290};
inline constexpr Chromaticity D50{0.3457, 0.3585};
inline constexpr RgbSpace SRGB_SPACE{{0.64, 0.33}, {0.30, 0.60}, {0.15, 0.06}, D65, Tone::srgb, 0};
inline constexpr RgbSpace DISPLAY_P3{{0.680, 0.320}, {0.265, 0.690}, {0.150, 0.060}, D65, Tone::srgb, 0};
inline constexpr RgbSpace ADOBE_RGB{{0.64, 0.33}, {0.21, 0.71}, {0.15, 0.06}, D65, Tone::gamma, 563.0 / 256.0};
inline constexpr RgbSpace PROPHOTO{{0.7347, 0.2653}, {0.1596, 0.8404}, {0.0366, 0.0001}, D50, Tone::gamma, 1.8};

using Matrix = std::array<std::array<double, 3>, 3>;
using Vector = std::array<double, 3>;

inline Vector multiply(const Matrix& m, const Vector& v) {
  return {m[0][0] * v[0] + m[0][1] * v[1] + m[0][2] * v[2], m[1][0] * v[0] + m[1][1] * v[1] + m[1][2] * v[2],
          m[2][0] * v[0] + m[2][1] * v[1] + m[2][2] * v[2]};
}

inline Matrix multiply(const Matrix& a, const Matrix& b) {
  Matrix out{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) out[i][j] += a[i][k] * b[k][j];
  return out;
}

// Cofactors over the determinant. The matrix must not be singular, which three primaries on one
// line would make it.
inline Matrix inverse(const Matrix& m) {
  const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                     m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                     m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  Matrix out{};
  out[0][0] = (m[1][1] * m[2][2] - m[1][2] * m[2][1]) / det;
  out[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / det;
  out[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det;
  out[1][0] = (m[1][2] * m[2][0] - m[1][0] * m[2][2]) / det;
  out[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det;
  out[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / det;
  out[2][0] = (m[1][0] * m[2][1] - m[1][1] * m[2][0]) / det;
  out[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / det;
  out[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det;
  return out;
}

// XYZ scaled to Y = 1, so c.y must not be 0. For D65: 0.3127 / 0.3290 = 0.9505, 1 and 0.3583 /
// 0.3290 = 1.0891.
inline Vector xyz_of(Chromaticity c) {
  return {c.x / c.y, 1.0, (1 - c.x - c.y) / c.y};
}

// Linear RGB to XYZ relative to D50 (Bradford-adapted), as a profile's
// colorant tags hold it.
inline Matrix to_d50_xyz(const RgbSpace& space) {
  const Vector r = xyz_of(space.red), g = xyz_of(space.green), b = xyz_of(space.blue);
  const Matrix primaries{{{r[0], g[0], b[0]}, {r[1], g[1], b[1]}, {r[2], g[2], b[2]}}};
  // How much of each primary makes the white point: with the columns scaled by s, RGB (1, 1, 1)
  // gives the space's white.
  const Vector s = multiply(inverse(primaries), xyz_of(space.white));
  Matrix m = primaries;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m[i][j] *= s[j];
  const Matrix bradford{{{0.8951, 0.2664, -0.1614}, {-0.7502, 1.7135, 0.0367}, {0.0389, -0.0685, 1.0296}}};
  const Vector source = multiply(bradford, xyz_of(space.white));
  // The D50 white as the profile's header and wtpt tag write it, so RGB white lands on the same
  // three numbers.
  const Vector target = multiply(bradford, Vector{0.9642, 1.0, 0.8249});
  Matrix scale{};
  for (int i = 0; i < 3; ++i) scale[i][i] = target[i] / source[i];
  // From right to left: RGB to XYZ, into Bradford's cone responses, each scaled from the source
  // white to D50, and back to XYZ.
  return multiply(multiply(inverse(bradford), multiply(scale, bradford)), m);
}

inline double decode_tone(const RgbSpace& s, double v) {
  if (s.tone == Tone::gamma) return std::pow(v, s.gamma);
  return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

inline double encode_tone(const RgbSpace& s, double v) {
  // A colour outside the space has channels below 0 or above 1; pow of a negative number would
  // give NaN.
  v = std::clamp(v, 0.0, 1.0);
  if (s.tone == Tone::gamma) return std::pow(v, 1 / s.gamma);
  return v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
}

// The 8-bit values in `space` of an 8-bit sRGB colour.
inline std::array<int, 3> from_srgb(const RgbSpace& space, std::array<int, 3> srgb) {
  Vector linear{};
  for (int i = 0; i < 3; ++i)
    linear[static_cast<std::size_t>(i)] = decode_tone(SRGB_SPACE, srgb[static_cast<std::size_t>(i)] / 255.0);
  // Both matrices meet in D50 XYZ, which is why one can be undone after the other. sRGB red (255,
  // 0, 0) comes out as (234, 51, 35) in Display P3.
  const Vector target = multiply(inverse(to_d50_xyz(space)), multiply(to_d50_xyz(SRGB_SPACE), linear));
  std::array<int, 3> out{};
  for (std::size_t i = 0; i < 3; ++i) out[i] = static_cast<int>(std::lround(encode_tone(space, target[i]) * 255));
  return out;
}

// An ICC version 2.4 display profile of `space`: white point, colorants and
// one tone curve for the three channels.
inline std::string icc_profile(const RgbSpace& space) {
  std::string out(128, '\0');
  // Big-endian, as ICC files are, whatever the machine's own order.
  auto put32 = [](std::string& s, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (24 - 8 * i)) & 0xFF);
  };
  auto append32 = [&](std::uint32_t v) {
    out.append(4, '\0');
    put32(out, out.size() - 4, v);
  };
  // Signed 16.16 fixed point: 0.9642 becomes 63190. The step through int32_t keeps negative
  // colorants, such as the Z of Display P3's red, in two's complement.
  auto fixed = [](double v) { return static_cast<std::uint32_t>(static_cast<std::int32_t>(std::lround(v * 65536))); };
  auto sig = [](const char* s) {
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(s[0])) << 24) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(s[1])) << 16) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(s[2])) << 8) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[3]));
  };
  put32(out, 8, 0x02400000);
  put32(out, 12, sig("mntr"));
  put32(out, 16, sig("RGB "));
  put32(out, 20, sig("XYZ "));
  put32(out, 36, sig("acsp"));
  put32(out, 68, fixed(0.9642));
  put32(out, 72, fixed(1.0));
  put32(out, 76, fixed(0.8249));

  const Matrix m = to_d50_xyz(space);
  struct Tag {
    const char* name;
    std::string data;
  };
  auto xyz = [&](double x, double y, double z) {
    std::string d(20, '\0');
    put32(d, 0, sig("XYZ "));
    put32(d, 8, fixed(x));
    put32(d, 12, fixed(y));
    put32(d, 16, fixed(z));
    return d;
  };
  std::string curve;
  if (space.tone == Tone::gamma) {
    curve.assign(16, '\0');
    put32(curve, 0, sig("curv"));
    put32(curve, 8, 1);
    // A single entry is read as a gamma in 8.8 fixed point: 1.8 * 256 rounds to 461, stored as
    // 0x01 0xCD.
    const auto g = static_cast<std::uint32_t>(std::lround(space.gamma * 256));
    curve[12] = static_cast<char>(g >> 8);
    curve[13] = static_cast<char>(g & 0xFF);
  } else {
    curve.assign(32, '\0');
    put32(curve, 0, sig("para"));
    curve[9] = 3;  // function type 3
    // The same curve as decode_tone: (a * v + b) ^ g from 0.04045 up, c * v below it.
    const double params[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
    for (std::size_t i = 0; i < 5; ++i) put32(curve, 12 + 4 * i, fixed(params[i]));
  }
  // The colorants are the columns of m. The white is D50 and not the space's own, because the
  // matrix is already adapted.
  const Tag tags[] = {{"wtpt", xyz(0.9642, 1.0, 0.8249)},
                      {"rXYZ", xyz(m[0][0], m[1][0], m[2][0])},
                      {"gXYZ", xyz(m[0][1], m[1][1], m[2][1])},
                      {"bXYZ", xyz(m[0][2], m[1][2], m[2][2])},
                      {"rTRC", curve},
                      {"gTRC", curve},
                      {"bTRC", curve}};
  const std::size_t count = std::size(tags);
  append32(static_cast<std::uint32_t>(count));
  // Header 128, tag count 4 and 12 for each table entry: with seven tags the first data starts at
  // 216.
  std::size_t offset = 132 + count * 12;
  std::string data;
  for (const Tag& tag : tags) {
    append32(sig(tag.name));
    append32(static_cast<std::uint32_t>(offset + data.size()));
    append32(static_cast<std::uint32_t>(tag.data.size()));
    data += tag.data;
    data.append((4 - data.size() % 4) % 4, '\0');
  }
  out += data;
  // The first header field is the size of the whole profile, known only now.
  put32(out, 0, static_cast<std::uint32_t>(out.size()));
  return out;
}

}  // namespace vtrv::content::testing
