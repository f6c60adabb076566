#pragma once
// Instagram's feed takes images whose width : height lies between 4:5
// (portrait) and 1.91:1 (landscape). A taller or wider post fails on the Graph
// API, and the mobile API would have to cut it to fit, which takes the price
// template off the bottom of a 9:16 image. So the publish service refuses such
// a draft before it renders anything, and both back-ends refuse such a file
// before they upload anything. Rendering 9:16 images to look at stays allowed.

#include <string>
#include <string_view>
#include <vector>

namespace vtrv::instagram {

inline constexpr double MIN_FEED_ASPECT = 0.8;   // 4:5
inline constexpr double MAX_FEED_ASPECT = 1.91;  // 1.91:1

// The allowed ratios as the user reads them; every refusal says this.
inline constexpr std::string_view FEED_ASPECTS_TEXT =
    "Instagram akışı yalnızca 4:5 (dikey) ile 1,91:1 (yatay) arasındaki oranları kabul eder";

// Whether an image of this pixel size goes to the feed as it is (with half a
// per cent of slack for rounded pixel sizes).
bool feed_aspect_ok(int width, int height);

// The refusal of a draft of a named aspect ("9:16").
std::string feed_aspect_refusal(std::string_view aspect);

// Throws InstagramError when one of the first MAX_CAROUSEL files is outside
// the feed's range, naming its pixel size. Only file headers are read; a file
// that cannot be read is left to the upload to report. Any thread.
void check_feed_aspects(const std::vector<std::string>& paths);

}  // namespace vtrv::instagram
