// The frame renderer and the scenario files: the drawing rules checked on
// rendered pixels of small made-up frames and of the real modules, the PNG
// and sheet output, and the scenario format's parsing and running.
#include "render.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <sstream>

#include "deflate.h"
#include "picture_files.h"
#include "scenario.h"
#include "support.h"

namespace tarnwix::test {
namespace {

using host::Bitmap;
using host::ElementKind;
using host::ElementSnapshot;
using host::FrameSnapshot;
using host::Picture;
using host::Rgb;

// A quiet NaN and an infinity, so the value tables below can check that non-finite values and
// scales still give a defined picture.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// Pure black, (0, 0, 0), is the colour the drawing tests expect to be transparent wherever an
// element is drawn over the background.
constexpr Rgb kBlack{0, 0, 0}, kRed{255, 0, 0}, kGreen{0, 160, 0}, kBlue{0, 0, 255}, kWhite{255, 255, 255};
// A near-black that the mask tests use as window. The mask test at the AMaskIs... case expects a
// mask's pure black to leave the background showing, and (1, 1, 1) to let the strip show.
constexpr Rgb kWindow{1, 1, 1};

// ---- Made-up modules: bitmaps by id, and frames of elements.

Bitmap picture_bitmap(int id, int width, int height, const std::function<Rgb(int, int)>& colour) {
  // Calls `colour` once per pixel and stores rows top to bottom at three bytes a pixel in r, g, b
  // order, so pixel (x, y) starts at byte (y * width + x) * 3; in a 5-wide bitmap, (2, 1) starts
  // at byte 21.
  Bitmap bitmap;
  bitmap.id = id;
  bitmap.width = width;
  bitmap.height = height;
  bitmap.bits_per_pixel = 24;
  // Casting width to size_t first makes the whole product a size_t rather than an int.
  bitmap.rgb.resize(static_cast<size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const Rgb c = colour(x, y);
      uint8_t* out = &bitmap.rgb[(static_cast<size_t>(y) * width + x) * 3];
      out[0] = c.r;
      out[1] = c.g;
      out[2] = c.b;
    }
  return bitmap;
}

// A bitmap of one colour, whatever the position.
Bitmap solid(int id, int width, int height, Rgb colour) {
  return picture_bitmap(id, width, height, [colour](int, int) { return colour; });
}

// The test's own bitmap store keyed by id; `add` overwrites any bitmap already held under the same
// id.
struct Art {
  std::map<int, Bitmap> bitmaps;
  void add(const Bitmap& bitmap) { bitmaps[bitmap.id] = bitmap; }
  // The returned lookup captures `this`, so the Art must outlive every use of the source. An id
  // with no bitmap gives nullptr, which the tests below expect the renderer to report as a
  // problem.
  host::BitmapSource source() const {
    return [this](int id) -> const Bitmap* {
      auto found = bitmaps.find(id);
      return found == bitmaps.end() ? nullptr : &found->second;
    };
  }
};

// The id of the root bitmap that `frame_of` puts under every made-up frame.
constexpr int kBackground = 0x100;

// An element of the given kind and bitmap id at (x, y); `values` defaults to none.
ElementSnapshot element(ElementKind kind, int32_t id, int x, int y, std::vector<double> values = {}) {
  ElementSnapshot e;
  e.kind = kind;
  e.resource_id = id;
  e.x = x;
  e.y = y;
  e.values = std::move(values);
  return e;
}

FrameSnapshot frame_of(std::vector<ElementSnapshot> elements) {
  // Element 0 is always a static image of kBackground at (0, 0), which the renderer draws as the
  // root. The given elements follow in order, and every element's index is set to its position in
  // the list.
  FrameSnapshot frame;
  frame.elements.push_back(element(ElementKind::kStaticImage, kBackground, 0, 0));
  for (auto& e : elements) frame.elements.push_back(std::move(e));
  for (size_t i = 0; i < frame.elements.size(); ++i) frame.elements[i].index = static_cast<int>(i);
  return frame;
}

// Renders through the Art's lookup; `problems` is optional, and the tests pass it where they
// expect one.
Picture render(const FrameSnapshot& frame, const Art& art, std::vector<std::string>* problems = nullptr) {
  return host::render_frame(frame, art.source(), problems);
}

// The rows of column x at which the picture shows `colour`.
std::vector<int> rows_of(const Picture& picture, int x, Rgb colour) {
  // Scans one column from the top, so the returned rows come out in increasing order.
  std::vector<int> rows;
  for (int y = 0; y < picture.height; ++y)
    if (picture.at(x, y) == colour) rows.push_back(y);
  return rows;
}

// ---- The drawing rules on made-up frames

TEST(RenderRules, TheRootIsDrawnWholeAndOpaqueAndGivesThePictureItsSize) {
  // A 5 x 3 checkerboard of black and a blue-grey. The root's black pixels must come out black,
  // not transparent, and its size becomes the picture's size.
  Art art;
  art.add(picture_bitmap(kBackground, 5, 3, [](int x, int y) { return (x + y) % 2 ? kBlack : Rgb{9, 99, 199}; }));
  FrameSnapshot frame = frame_of({});
  frame.elements[0].hidden = true;  // the root has no callback: its flags do not matter
  const Picture picture = render(frame, art);
  ASSERT_EQ(picture.width, 5);
  ASSERT_EQ(picture.height, 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(picture.at(x, y), ((x + y) % 2 ? kBlack : Rgb{9, 99, 199})) << x << "," << y;

  // With no bitmap for the root the picture is empty, and the one problem reported names the
  // missing id. A frame with no elements at all also renders empty.
  std::vector<std::string> problems;
  const Picture none = render(frame_of({}), Art{}, &problems);
  EXPECT_TRUE(none.empty());
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems[0].find("0x100"), std::string::npos) << problems[0];
  EXPECT_TRUE(render(FrameSnapshot{}, art).empty());
}

// One element of each drawn kind over a green background, each showing red
// and pure black pixels in alternate columns.
struct KindCase {
  // The label used in SCOPED_TRACE, so a failure names the kind.
  const char* name;
  ElementSnapshot element;
};

// Fills `art` with a 12 x 12 green background and the bitmaps below, and returns one element of
// each drawn kind. Each is placed at (2, 2) and covers pixels 2 to 5 in both directions.
std::vector<KindCase> striped_elements(Art& art) {
  // Even columns red, odd columns pure black.
  auto stripes = [](int x, int) { return x % 2 ? kBlack : kRed; };
  art.add(solid(kBackground, 12, 12, kGreen));
  art.add(picture_bitmap(0x200, 4, 4, stripes));  // static image
  art.add(solid(0x300, 4, 4, kBlue));             // icon image 0
  art.add(picture_bitmap(0x301, 4, 4, stripes));  // icon image 1
  art.add(picture_bitmap(0x400, 4, 4, stripes));  // slider
  art.add(picture_bitmap(0x500, 4, 8, stripes));  // strip
  art.add(solid(0x501, 4, 4, kWindow));           // mask: all window
  // The slider's second value is 0, so with scale 1 it is not displaced.
  ElementSnapshot slider = element(ElementKind::kSlider, 0x400, 2, 2, {0, 0});
  slider.y_scale = 1.0;
  // The strip is 4 x 8 and the mask 4 x 4, so the travel is 4. A value of 0 at the first bound
  // gives offset 0, and the all-window mask shows strip rows 0 to 3.
  ElementSnapshot moving = element(ElementKind::kMovingImage, 0x500, 2, 2, {0, 0});
  moving.first_bound = 0;
  moving.second_bound = 1;
  return {{"static image", element(ElementKind::kStaticImage, 0x200, 2, 2)},
          {"icon", element(ElementKind::kIcon, 0x300, 2, 2, {1})},
          {"slider", slider},
          {"moving image", moving}};
}

// In each 4 x 4 area the even columns relative to x = 2 show red and the odd ones let the green
// through. The pixels just outside, at (1, 1) and (6, 6), stay green.
TEST(RenderRules, PureBlackIsTransparentInEveryPictureDrawnOverTheBackground) {
  Art art;
  for (const KindCase& c : striped_elements(art)) {
    SCOPED_TRACE(c.name);
    const Picture picture = render(frame_of({c.element}), art);
    for (int y = 2; y < 6; ++y)
      for (int x = 2; x < 6; ++x) EXPECT_EQ(picture.at(x, y), ((x - 2) % 2 ? kGreen : kRed)) << x << "," << y;
    EXPECT_EQ(picture.at(1, 1), kGreen);
    EXPECT_EQ(picture.at(6, 6), kGreen);
  }
}

// Adds a string element, white "88" in a box covering the whole 12 x 12 picture, to the four drawn
// kinds. Each element must change the picture when shown and leave it equal to the bare background
// when hidden.
TEST(RenderRules, AHiddenElementLeavesThePixelsUnderItUntouched) {
  Art art;
  std::vector<KindCase> cases = striped_elements(art);
  ElementSnapshot text = element(ElementKind::kString, -1, 0, 0, {0});
  text.text = "88";
  text.box_width = 12;
  text.box_height = 12;
  text.text_colour = 0xFFFFFF;
  cases.push_back({"string", text});
  // The reference picture, with the root alone.
  const Picture background = render(frame_of({}), art);
  for (KindCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NE(render(frame_of({c.element}), art), background) << "shown, the element draws something";
    c.element.hidden = true;
    EXPECT_EQ(render(frame_of({c.element}), art), background);
  }
}

// The icon's bitmaps are 0x300 for image 0 and 0x301 for image 1, and only pixel (1, 1) of the
// element is checked.
TEST(RenderRules, AnIconShowsTheImageItsValueSelects) {
  Art art;
  art.add(solid(kBackground, 4, 4, kGreen));
  art.add(solid(0x300, 2, 2, kBlue));  // image 0
  art.add(solid(0x301, 2, 2, kRed));   // image 1, the last
  const struct {
    double value;
    Rgb shown;
  } rows[] = {{0, kBlue},    {1, kRed},      {0.99, kBlue}, {1.7, kRed},  {-1, kBlue},
              {kNaN, kBlue}, {-kInf, kBlue}, {5, kRed},     {kInf, kRed}, {1e300, kRed}};
  for (const auto& row : rows) {
    const Picture picture = render(frame_of({element(ElementKind::kIcon, 0x300, 1, 1, {row.value})}), art);
    EXPECT_EQ(picture.at(1, 1), row.shown) << "icon value " << row.value;
    EXPECT_EQ(picture.at(0, 0), kGreen);
  }
}

// A 1 x 1 red pixel on a black 3 x 400 background. For each row of the table, the red pixel must
// be found on exactly the listed row of column 1, or nowhere.
TEST(RenderRules, ASliderMovesByItsValueTimesItsScale) {
  Art art;
  art.add(solid(kBackground, 3, 400, kBlack));
  art.add(solid(0x400, 1, 1, kRed));
  const double scale = -108.5 / 3000;  // the altimeter's pointer
  const struct {
    double value, scale;
    int row;  // -1: out of sight
  } rows[] = {{0, scale, 200},    {3000, scale, 92},  {-3000, scale, 309}, {1500, scale, 146},
              {kNaN, scale, 200}, {10, kNaN, 200},    {0, kInf, 200},      {kInf, scale, -1},
              {-kInf, scale, -1}, {1e300, 1e300, -1}, {90, 2.0, 380}};
  for (const auto& row : rows) {
    // The value under test goes in the slider's second value. Placed at y = 200, an undisplaced
    // slider draws on row 200.
    ElementSnapshot slider = element(ElementKind::kSlider, 0x400, 1, 200, {0, row.value});
    slider.y_scale = row.scale;
    const std::vector<int> red = rows_of(render(frame_of({slider}), art), 1, kRed);
    EXPECT_EQ(red, row.row < 0 ? std::vector<int>{} : std::vector<int>{row.row})
        << "value " << row.value << " scale " << row.scale;
  }
}

// A strip whose row r has the colour (r, 100, 200), through a mask.
Rgb strip_row_colour(int row) { return {static_cast<uint8_t>(row), 100, 200}; }

// A 1 x 20 strip under a 1 x 5 all-window mask gives a travel of 15, and the mask sits at (1, 10).
// Each table row gives the strip row seen at the mask's top row. Every mask row my must show strip
// row top_row + my, or the black background where that row lies off the strip.
TEST(RenderRules, AMovingImageStripTravelsBetweenItsBoundsThroughItsMask) {
  Art art;
  art.add(solid(kBackground, 2, 40, kBlack));
  art.add(picture_bitmap(0x500, 1, 20, [](int, int y) { return strip_row_colour(y); }));
  art.add(solid(0x501, 1, 5, kWindow));  // travel 20 - 5 = 15
  const struct {
    double value, first, second;
    int top_row;  // strip row seen in the mask's top row (may lie off the strip)
  } rows[] = {
      {100, 100, 0, 0},  {0, 100, 0, 15},   {50, 100, 0, 8}, {150, 100, 0, -7},   {-20, 100, 0, 18},   {0, 0, 100, 0},
      {100, 0, 100, 15}, {kNaN, 100, 0, 0}, {7, 5, 5, 0},    {kInf, 100, 0, -99}, {-kInf, 100, 0, 99},
  };
  for (const auto& row : rows) {
    ElementSnapshot moving = element(ElementKind::kMovingImage, 0x500, 1, 10, {0, row.value});
    moving.first_bound = row.first;
    moving.second_bound = row.second;
    const Picture picture = render(frame_of({moving}), art);
    for (int my = 0; my < 5; ++my) {
      const int strip_row = row.top_row + my;
      // Reading `strip_row_colour`'s red channel back as a row number only works for rows 0 to
      // 255, and this strip has 20.
      const Rgb expected = strip_row >= 0 && strip_row < 20 ? strip_row_colour(strip_row) : kBlack;
      EXPECT_EQ(picture.at(1, 10 + my), expected) << "value " << row.value << ", mask row " << my;
    }
    // The strip must be clipped to the mask's rows, even where its offset would reach past them.
    EXPECT_EQ(picture.at(1, 9), kBlack) << "nothing above the mask";
    EXPECT_EQ(picture.at(1, 15), kBlack) << "nothing below the mask";
  }
  // The airspeed tape's geometry: at its first bound the strip is undisplaced,
  // at its second it has travelled the whole 2912 - 310 rows.
  EXPECT_EQ(host::moving_image_offset(1012, 1012, -8, 2602), 0);
  EXPECT_EQ(host::moving_image_offset(-8, 1012, -8, 2602), 2602);
  EXPECT_EQ(host::moving_image_offset(502, 1012, -8, 2602), 1301);
  EXPECT_EQ(host::moving_image_offset(1060, 1012, -8, 2602), -122);
  EXPECT_EQ(host::moving_image_offset(50, 10, 20, 0), 0) << "no travel";
}

// Over every edge of the picture, with a strip narrower than its mask and
// travelled past its ends: each pixel still follows the mask's rule.
TEST(RenderRules, AMovingImageCutByThePictureEdgesFollowsTheMaskPixelByPixel) {
  // The strip is 2 columns wide and the mask 4, so mask column 2 is window with no strip beneath
  // it. The strip's pixel (1, 2) is black, so it is transparent. The mask's columns are window,
  // black, window and white, and its bottom row is all window.
  Art art;
  art.add(solid(kBackground, 6, 6, kGreen));
  art.add(picture_bitmap(0x500, 2, 6,
                         [](int x, int y) { return x == 1 && y == 2 ? kBlack : strip_row_colour(y + 3 * x); }));
  const Rgb mask_columns[] = {kWindow, kBlack, kWindow, kWhite};
  art.add(picture_bitmap(0x501, 4, 4, [&](int x, int y) { return y == 3 ? kWindow : mask_columns[x]; }));
  // Element positions -3 and -1 cut the element at the left edge and 4 at the right; y = -2 cuts
  // it at the top and 3 at the bottom. Offsets -2 and 5 carry the strip past its ends.
  for (const int x : {-3, -1, 2, 4})
    for (const int y : {-2, 3})
      for (const int offset : {-2, 0, 2, 5}) {
        ElementSnapshot moving = element(ElementKind::kMovingImage, 0x500, x, y, {0, static_cast<double>(offset)});
        moving.first_bound = 0;
        moving.second_bound = 2;  // travel 6 - 4 = 2: the value gives the offset
        const Picture picture = render(frame_of({moving}), art);
        for (int py = 0; py < 6; ++py)
          for (int px = 0; px < 6; ++px) {
            // mx and my are the pixel's place in the mask, and sy is the strip row that mask row
            // my shows at this offset.
            const int mx = px - x, my = py - y, sy = my + offset;
            Rgb expected = kGreen;
            // The expected colour is worked out case by case. Outside the mask the pixel stays
            // green. Where the mask is white, white is drawn. Where the mask is window over a
            // strip pixel that exists and is not black, the strip shows. Everywhere else green
            // stays.
            if (mx >= 0 && mx < 4 && my >= 0 && my < 4) {
              const Rgb m = my == 3 ? kWindow : mask_columns[mx];
              if (m == kWhite) expected = kWhite;
              if (m == kWindow && mx < 2 && sy >= 0 && sy < 6 && !(mx == 1 && sy == 2))
                expected = strip_row_colour(sy + 3 * mx);
            }
            // ASSERT stops at the first wrong pixel; otherwise one fault would report hundreds of
            // failures across the 32 placements.
            ASSERT_EQ(picture.at(px, py), expected)
                << "at " << x << "," << y << " offset " << offset << ": pixel " << px << "," << py;
          }
      }
}

// A single mask row holds one pixel of each class over a red strip. Pure black lets the green
// background show, (1, 1, 1) and (8, 8, 8) both let the red strip show, and white is drawn as the
// mask's own colour.
TEST(RenderRules, AMaskIsOutsideWhereBlackWindowWhereNearBlackAndDrawingElsewhere) {
  Art art;
  art.add(solid(kBackground, 4, 4, kGreen));
  art.add(solid(0x500, 4, 4, kRed));
  art.add(picture_bitmap(0x501, 4, 1, [](int x, int) {
    const Rgb columns[] = {kBlack, kWindow, Rgb{8, 8, 8}, kWhite};
    return columns[x];
  }));
  ElementSnapshot moving = element(ElementKind::kMovingImage, 0x500, 0, 1, {0, 0});
  const Picture picture = render(frame_of({moving}), art);
  EXPECT_EQ(picture.at(0, 1), kGreen) << "outside the window";
  EXPECT_EQ(picture.at(1, 1), kRed) << "window (1, 1, 1)";
  EXPECT_EQ(picture.at(2, 1), kRed) << "window (8, 8, 8)";
  EXPECT_EQ(picture.at(3, 1), kWhite) << "the mask's own drawing";

  // Ids at the end of the range name no further image or mask.
  ElementSnapshot last = element(ElementKind::kMovingImage, INT32_MAX, 0, 1, {0, 0});
  // The icon's value of 200 asks for an image far past its id. The frame must render exactly like
  // the bare background, so neither element draws anything.
  ElementSnapshot icon = element(ElementKind::kIcon, INT32_MAX - 1, 0, 1, {200});
  EXPECT_EQ(render(frame_of({last, icon}), art), render(frame_of({}), art));

  std::vector<std::string> problems;
  // Without its mask the moving image is not drawn at all, and the single problem names the mask's
  // id.
  art.bitmaps.erase(0x501);
  EXPECT_EQ(render(frame_of({moving}), art, &problems), render(frame_of({}), art)) << "no mask, not drawn";
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems[0].find("0x501"), std::string::npos) << problems[0];
}

// ---- Text

struct Ink {
  // `count` holds every non-black pixel, while `full` holds only those exactly in the text's
  // colour, which leaves out blended edge pixels.
  int count = 0, full = 0;
  // The extremes start past any real coordinate, so the first inked pixel sets all four. With no
  // ink, x1 and y1 stay at -1.
  int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;  // bounds of the drawn pixels
};

// Treats pure black as unpainted, so it is meant for pictures whose background is black.
Ink ink_of(const Picture& picture, Rgb colour) {
  Ink ink;
  for (int y = 0; y < picture.height; ++y)
    for (int x = 0; x < picture.width; ++x) {
      const Rgb p = picture.at(x, y);
      if (p == kBlack) continue;
      ++ink.count;
      if (p == colour) ++ink.full;
      ink.x0 = std::min(ink.x0, x);
      ink.y0 = std::min(ink.y0, y);
      ink.x1 = std::max(ink.x1, x);
      ink.y1 = std::max(ink.y1, y);
    }
  return ink;
}

TEST(RenderText, TextLandsInsideItsBoxInItsColour) {
  // Both font faces must be present, or the text checks below would measure a missing face.
  ASSERT_TRUE(host::seven_segment_face_available());
  ASSERT_TRUE(host::fallback_face_available());
  // Boxes and texts of the altimeter's and the airspeed's readouts.
  const struct {
    int width, height;
    const char* text;
    uint32_t colour;
  } rows[] = {{150, 50, "12345", 0x00FF00},   {222, 50, "-0050", 0x00FF00},  {243, 36, "03500", 0xFF00FF},
              {180, 50, "00319", 0x00ECFF},   {171, 36, "29.92", 0xFFFFFF},  {86, 36, "+0500", 0xFF00FF},
              {80, 36, "+01500", 0xFFFFFF},   {79, 36, " 00000", 0xFFFFFF},  {84, 50, "250", 0x00FF00},
              {58, 36, "0.80", 0x00FF00},     {52, 36, "194", 0xFFFFFF},     {53, 36, "OFF            0", 0xFF00FF},
              {40, 36, "99999999", 0x00FF00}, {84, 50, "-1e+300", 0x00FF00}, {84, 50, "\x01\xff~", 0x00FF00}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    Picture picture(300, 120);
    // The word is read as 0x00BBGGRR, so 0x00ECFF gives r = 0xFF, g = 0xEC and b = 0x00, as the
    // check after the loop confirms.
    const Rgb colour = host::colour_from_word(row.colour);
    host::draw_text(picture, 20, 30, row.width, row.height, row.text, colour);
    const Ink ink = ink_of(picture, colour);
    EXPECT_GT(ink.full, 0) << "some pixels wholly in the text's colour";
    EXPECT_GE(ink.x0, 20);
    EXPECT_GE(ink.y0, 30);
    EXPECT_LT(ink.x1, 20 + row.width);
    EXPECT_LT(ink.y1, 30 + row.height);
    EXPECT_GT(ink.y1 - ink.y0 + 1, row.height / 2) << "the text is sized by its box's height";
  }
  EXPECT_EQ(host::colour_from_word(0x00ECFF), (Rgb{0xFF, 0xEC, 0x00})) << "0x00BBGGRR";
}

TEST(RenderText, TheDigitPushedFarRightOfOffIsCutAtTheBoxEdge) {
  // " OFF", then 45 or 30 spaces, then a digit, in boxes 243 and 86 wide. The picture must equal
  // the one drawn from " OFF" alone, so the digit adds no pixel and the " OFF" part is drawn the
  // same as it is without the digit.
  const std::string spaces45(45, ' '), spaces30(30, ' ');
  const struct {
    int width;
    std::string text;
  } rows[] = {{243, " OFF" + spaces45 + "0"}, {86, " OFF" + spaces30 + "0"}};
  for (const auto& row : rows) {
    Picture with_digit(300, 60), without(300, 60);
    host::draw_text(with_digit, 0, 10, row.width, 36, row.text, kWhite);
    host::draw_text(without, 0, 10, row.width, 36, " OFF", kWhite);
    EXPECT_GT(ink_of(without, kWhite).count, 0);
    EXPECT_EQ(with_digit, without) << row.text.size() << " characters in a box " << row.width << " wide";
  }
}

TEST(RenderText, ATextTooWideForItsBoxIsCondensedIntoIt) {
  // "8888" in a 40-wide box must end its ink between x = 30 and x = 39, while in a 200-wide box it
  // reaches past x = 45. The top and bottom rows of ink are the same in both.
  Picture narrow(200, 60), wide(200, 60);
  host::draw_text(narrow, 0, 0, 40, 36, "8888", kWhite);
  host::draw_text(wide, 0, 0, 200, 36, "8888", kWhite);
  const Ink in_narrow = ink_of(narrow, kWhite), in_wide = ink_of(wide, kWhite);
  EXPECT_LT(in_narrow.x1, 40);
  EXPECT_GT(in_narrow.x1, 30) << "the condensed text still spans its box";
  EXPECT_GT(in_wide.x1, 45) << "with room, the text keeps its width";
  EXPECT_EQ(in_narrow.y0, in_wide.y0) << "condensing keeps the height";
  EXPECT_EQ(in_narrow.y1, in_wide.y1);
}

TEST(RenderText, BoxesOffThePictureOrOfWildSizesDrawOnlyInsideIt) {
  // Boxes that lie partly off the picture, or that are INT32_MAX wide, still draw inside it. A
  // height of INT32_MAX, a zero or negative size, or a box at either end of the int range draws
  // nothing.
  const int kMax = std::numeric_limits<int32_t>::max(), kMin = std::numeric_limits<int32_t>::min();
  const struct {
    int x, y, width, height;
    bool draws;
  } rows[] = {{-10, 5, 60, 36, true},  {70, 50, 60, 36, true},          {0, 0, kMax, 36, true},
              {0, 0, 60, kMax, false}, {kMax, kMax, kMax, kMax, false}, {kMin, kMin, kMax, kMax, false},
              {5, 5, 0, 36, false},    {5, 5, 60, -36, false},          {5, 5, 60, 0, false}};
  for (const auto& row : rows) {
    Picture picture(100, 80);
    host::draw_text(picture, row.x, row.y, row.width, row.height, "8888", kWhite);
    EXPECT_EQ(ink_of(picture, kWhite).count > 0, row.draws)
        << "box " << row.x << "," << row.y << " " << row.width << "x" << row.height;
  }
}

// ---- Files and sheets

TEST(RenderFiles, APngReadsBackAsTheSamePicture) {
  // A 37 x 11 picture with a different colour at each pixel (x * 7 and y * 23 both stay under 256)
  // must read back equal. An empty picture is refused with an error containing "empty", and a path
  // through missing folders is refused with an error naming that path.
  const TemporaryFolder temporary("png");
  const std::string& folder = temporary.path;
  Picture picture(37, 11);
  for (int y = 0; y < 11; ++y)
    for (int x = 0; x < 37; ++x) picture.set(x, y, {static_cast<uint8_t>(x * 7), static_cast<uint8_t>(y * 23), 77});
  std::string error;
  ASSERT_TRUE(host::write_png(picture, folder + "/p.png", &error)) << error;
  EXPECT_EQ(read_png(folder + "/p.png"), picture);
  EXPECT_FALSE(host::write_png(Picture{}, folder + "/empty.png", &error));
  EXPECT_NE(error.find("empty"), std::string::npos);
  EXPECT_FALSE(host::write_png(picture, folder + "/no/such/folder/p.png", &error));
  EXPECT_NE(error.find("no/such/folder"), std::string::npos);
}

// The data a zlib stream holds, through the PNG reader's own inflater; empty
// when the stream is refused or its Adler-32 does not match what it holds.
std::vector<uint8_t> inflated(const std::vector<uint8_t>& stream) {
  // Decodes with stb's zlib decoder, then recomputes the Adler-32 of the output: a starts at 1 and
  // b at 0, both kept mod 65521. That is compared with the stream's last four bytes read
  // big-endian; for the data {42}, a = b = 43, giving 0x002B002B. A failed decode returns {1, 2,
  // 3} and a mismatch returns {4, 5, 6}, neither of which equals the data any test compresses.
  int size = 0;
  char* data =
      stbi_zlib_decode_malloc(reinterpret_cast<const char*>(stream.data()), static_cast<int>(stream.size()), &size);
  if (data == nullptr) return {1, 2, 3};  // never what a test compresses
  std::vector<uint8_t> result(data, data + size);
  stbi_image_free(data);
  uint32_t a = 1, b = 0;
  for (uint8_t byte : result) a = (a + byte) % 65521, b = (b + a) % 65521;
  const uint32_t stated = stream.size() < 4 ? 0
                                            : (uint32_t{stream[stream.size() - 4]} << 24) |
                                                  (uint32_t{stream[stream.size() - 3]} << 16) |
                                                  (uint32_t{stream[stream.size() - 2]} << 8) | stream.back();
  if (stated != ((b << 16) | a)) return {4, 5, 6};
  return result;
}

// A linear congruential generator with the multiplier 1664525 and increment 1013904223, taking
// each byte from the top 8 bits of the state. The same seed always gives the same bytes.
std::vector<uint8_t> noise(size_t size, uint32_t seed) {
  std::vector<uint8_t> bytes(size);
  for (uint8_t& byte : bytes) {
    seed = seed * 1664525u + 1013904223u;
    byte = static_cast<uint8_t>(seed >> 24);
  }
  return bytes;
}

TEST(RenderFiles, TheZlibStreamHoldsTheDataExactlyAtEveryMatchLengthAndDistance) {
  // Compresses, checks that decoding gives the data back exactly, and returns the compressed size
  // so the callers can bound it.
  auto round_trip = [](const std::vector<uint8_t>& data) {
    const std::vector<uint8_t> stream = host::zlib_compress(data.data(), data.size());
    EXPECT_EQ(inflated(stream), data) << data.size() << " bytes";
    return stream.size();
  };
  round_trip({});
  round_trip({42});
  round_trip({7, 7});
  // One colour: matches of the longest length, one after the other.
  EXPECT_LT(round_trip(std::vector<uint8_t>(300000, 0x5A)), 3000u);
  // Each length from 3 to 258 copied from the start, then a byte that ends it.
  const std::vector<uint8_t> source = noise(300, 1);
  // After 300 noise bytes, each prefix of 3 to 258 bytes is repeated and then followed by the
  // inverse of the source's next byte. That byte breaks the match, so every length from 3 to 258
  // appears as its own match. The whole must compress to under half its size.
  std::vector<uint8_t> lengths = source;
  for (size_t length = 3; length <= 258; ++length) {
    lengths.insert(lengths.end(), source.begin(), source.begin() + length);
    lengths.push_back(static_cast<uint8_t>(source[length] ^ 0xFF));
  }
  EXPECT_LT(round_trip(lengths), lengths.size() / 2);
  // Copies from every distance up to the whole window, and one just past it.
  std::vector<uint8_t> distances = noise(40000, 2);
  // Each pass appends 40 bytes copied from `distance` bytes back. The buffer already holds at
  // least 40000 bytes, so `from` never goes below 0. The largest distance deflate allows is 32768,
  // and 32769 reaches just past the window.
  for (size_t distance : {1u, 2u, 3u, 4u, 5u, 200u, 256u, 257u, 385u, 4097u, 24577u, 32767u, 32768u, 32769u}) {
    const size_t from = distances.size() - distance;
    for (size_t i = 0; i < 40; ++i) distances.push_back(distances[from + i]);
  }
  round_trip(distances);
  // Noise does not compress: it is stored, a few bytes a block over its size.
  const std::vector<uint8_t> random = noise(200000, 3);
  // The 200000 noise bytes need four stored blocks of at most 65535 bytes each. Each block adds 5
  // bytes of header, LEN and NLEN, and the zlib wrapper adds a 2-byte header and a 4-byte
  // Adler-32.
  EXPECT_LE(round_trip(random), random.size() + 5 * 4 + 6);
}

TEST(RenderFiles, APanelSizedPictureReadsBackAsTheSamePicture) {
  const TemporaryFolder temporary("panel_png");
  // A 1024 x 720 picture on a grey ground, with every third 64 x 48 tile along the diagonals
  // coloured by position. The uint8_t casts wrap x and y past 255.
  Picture picture(1024, 720, {20, 24, 28});
  for (int y = 0; y < 720; ++y)
    for (int x = 0; x < 1024; ++x)
      if ((x / 64 + y / 48) % 3 == 0) picture.set(x, y, {static_cast<uint8_t>(x), static_cast<uint8_t>(y), 200});
  std::string error;
  ASSERT_TRUE(host::write_png(picture, temporary.path + "/panel.png", &error)) << error;
  EXPECT_EQ(read_png(temporary.path + "/panel.png"), picture);
}

// Where `tile` appears whole in `whole`, if it does.
std::optional<std::pair<int, int>> find(const Picture& whole, const Picture& tile) {
  // A brute-force scan returning the first exact match in row order. A tile larger than `whole` is
  // never found.
  for (int y = 0; y + tile.height <= whole.height; ++y)
    for (int x = 0; x + tile.width <= whole.width; ++x) {
      bool same = true;
      for (int py = 0; py < tile.height && same; ++py)
        for (int px = 0; px < tile.width && same; ++px) same = whole.at(x + px, y + py) == tile.at(px, py);
      if (same) return std::make_pair(x, y);
    }
  return std::nullopt;
}
bool contains(const Picture& whole, const Picture& tile) { return find(whole, tile).has_value(); }

TEST(RenderFiles, AContactSheetHoldsEveryTileUnchangedInRows) {
  // Five tiles of widths 20 to 24 in distinct colours, so each can be found in the sheet only
  // where it was placed.
  std::vector<Picture> tiles;
  for (int i = 0; i < 5; ++i) {
    Picture tile(20 + i, 15);
    for (int y = 0; y < 15; ++y)
      for (int x = 0; x < tile.width; ++x)
        tile.set(x, y, {static_cast<uint8_t>(40 * i + x), static_cast<uint8_t>(y), 9});
    tiles.push_back(tile);
  }
  // With two tiles a row, the checks below expect tiles 0 and 1 on one row, 2 and 3 on the next
  // row starting at tile 0's column, and 4 lower still. An empty tile list gives an empty sheet.
  const Picture sheet = host::contact_sheet(tiles, {"one", "two", "three", "four", "five"}, 2, "heading");
  std::vector<std::pair<int, int>> at;
  for (size_t i = 0; i < tiles.size(); ++i) {
    const auto place = find(sheet, tiles[i]);
    ASSERT_TRUE(place.has_value()) << "tile " << i << " whole and unchanged";
    at.push_back(*place);
  }
  EXPECT_EQ(at[0].second, at[1].second) << "two a row";
  EXPECT_LT(at[0].first, at[1].first);
  EXPECT_GT(at[2].second, at[0].second);
  EXPECT_EQ(at[2].first, at[0].first);
  EXPECT_EQ(at[3].second, at[2].second);
  EXPECT_GT(at[4].second, at[2].second);
  EXPECT_TRUE(host::contact_sheet({}, {}, 3).empty());
}

// ---- The real modules

bool built(const std::string& name) { return GetFileAttributesA(module_path(name).c_str()) != INVALID_FILE_ATTRIBUTES; }

// The five modules that are built, in panel order.
std::vector<std::string> built_modules() {
  // Keeps the order of `all_module_names`, dropping every name whose module file does not exist.
  std::vector<std::string> names;
  for (const std::string& name : host::all_module_names())
    if (built(name)) names.push_back(name);
  return names;
}

// Expands to an `if` whose GTEST_SKIP returns from the test function. Used inside a loop, it ends
// the whole test at the first module that is not built.
#define SKIP_UNLESS_BUILT(name) \
  if (!built(name)) GTEST_SKIP() << name << " is not built yet (" << module_path(name) << ")"

struct TapeView;

// A real module, loaded with its gauge installed, and its bitmaps.
class RenderModules : public testing::Test {
 protected:
  // The old cache is dropped before the old module is replaced, because the cache is built from
  // the module it refers to. A failed ASSERT here returns only from `start`, which is why the
  // tests call it inside ASSERT_NO_FATAL_FAILURE.
  void start(const std::string& name) {
    bitmaps.reset();
    module = load(name);
    ASSERT_NE(module, nullptr);
    module->install();
    bitmaps = std::make_unique<host::BitmapCache>(*module);
  }
  // The tape of a powered airspeed or altimeter (element 1) under its window,
  // once the variable it shows is at `value`; the frame's readout element
  // shows `value` as `pattern` formats it.
  void view_tape(uint32_t token, double value, size_t readout, const char* pattern, TapeView* view);

  std::unique_ptr<host::Module> module;
  // Members are destroyed in reverse order of declaration, so the cache goes before the module it
  // was built from.
  std::unique_ptr<host::BitmapCache> bitmaps;  // of `module`, so declared after it
};

// The bezel module's frame must render with no problems, as a 736 x 770 picture whose pixels are
// byte for byte those of bitmap 0x1400.
TEST_F(RenderModules, TheBezelIsDrawnAsItsBitmap) {
  ASSERT_NO_FATAL_FAILURE(start("Tarnwix_Background_S"));
  std::vector<std::string> problems;
  const Picture picture = host::render_frame(module->frame(), bitmaps->source(), &problems);
  EXPECT_TRUE(problems.empty());
  const Bitmap* bezel = bitmaps->find(0x1400);
  ASSERT_NE(bezel, nullptr);
  ASSERT_EQ(picture.width, 736);
  ASSERT_EQ(picture.height, 770);
  EXPECT_EQ(picture.rgb, bezel->rgb);
}

TEST_F(RenderModules, EveryModuleDrawsPoweredAndUnpoweredWithEveryBitmapItNeeds) {
  // For every built module, with variable 769 set to 0 and then to 1, the picture must take the
  // size of the root element's bitmap. Every problem reported becomes its own failure. The Panel
  // is one shared instance, so variables set here stay set for later tests.
  for (const std::string& name : built_modules()) {
    SCOPED_TRACE(name);
    ASSERT_NO_FATAL_FAILURE(start(name));
    for (double power : {0.0, 1.0}) {
      host::Panel::instance().set_variable(769, power);
      std::vector<std::string> problems;
      const FrameSnapshot frame = module->frame();
      const Picture picture = host::render_frame(frame, bitmaps->source(), &problems);
      const Bitmap* root = bitmaps->find(frame[0].resource_id);
      ASSERT_NE(root, nullptr);
      EXPECT_EQ(picture.width, root->width);
      EXPECT_EQ(picture.height, root->height);
      for (const std::string& problem : problems) ADD_FAILURE() << "power " << power << ": " << problem;
    }
  }
}

// A mask's window is its near-black pixels: a mask drawn with pure black for
// its window would hide its strip for good.
TEST_F(RenderModules, EveryMovingImagesMaskHasAWindowOverItsStrip) {
  // For each moving image, the strip is bitmap id and the mask is id + 1. A mask row counts if it
  // has a window pixel in a column the strip covers, and at least half the rows must count; a
  // 5-row mask needs 3.
  for (const std::string& name : built_modules()) {
    SCOPED_TRACE(name);
    ASSERT_NO_FATAL_FAILURE(start(name));
    for (const ElementSnapshot& e : module->frame().elements) {
      if (e.kind != ElementKind::kMovingImage) continue;
      const Bitmap* strip = bitmaps->find(e.resource_id);
      const Bitmap* mask = bitmaps->find(e.resource_id + 1);
      ASSERT_TRUE(strip && mask) << "element " << e.index;
      std::vector<bool> window_rows(mask->height, false);
      for (int y = 0; y < mask->height; ++y)
        for (int x = 0; x < mask->width && x < strip->width; ++x) {
          if (host::is_window(host::pixel(*mask, x, y))) window_rows[y] = true;
        }
      const auto rows = std::count(window_rows.begin(), window_rows.end(), true);
      EXPECT_GE(rows * 2, mask->height) << "element " << e.index << " (0x" << std::hex << e.resource_id
                                        << "): its window covers " << std::dec << rows << " of the mask's "
                                        << mask->height << " rows";
    }
  }
}

// The strip row seen at the mask's centre row, found from the rendered
// pixels alone: the displacement d at which every window pixel of the mask
// shows strip row (mask row + d). Only the root and the tape are drawn.
struct TapeView {
  bool found = false;
  int window_pixels = 0;
  double centre_row = 0;
};

// Renders only the root and the tape element, then collects the mask's window pixels that land
// inside the picture. It tries each displacement d from -(mask height) to the strip's height in
// turn. The first d at which every such pixel shows either strip row y + d, where that strip pixel
// exists and is not black, or otherwise the background bitmap, wins, and `centre_row` becomes d +
// (mask height - 1) / 2. A 5-row mask at d = 3 gives 5.0.
TapeView tape_view(const FrameSnapshot& frame, size_t tape, host::BitmapCache& bitmaps) {
  TapeView view;
  FrameSnapshot alone;
  alone.elements = {frame[0], frame[tape]};
  const Picture picture = host::render_frame(alone, bitmaps.source());
  const Bitmap* background = bitmaps.find(frame[0].resource_id);
  const Bitmap* strip = bitmaps.find(frame[tape].resource_id);
  const Bitmap* mask = bitmaps.find(frame[tape].resource_id + 1);
  // If any of the three bitmaps is missing, `found` stays false and `window_pixels` stays 0, which
  // `view_tape` then reports.
  if (!background || !strip || !mask) return view;
  const int ex = frame[tape].x, ey = frame[tape].y;
  std::vector<std::pair<int, int>> window;
  for (int y = 0; y < mask->height; ++y)
    for (int x = 0; x < mask->width && x < strip->width; ++x)
      if (host::is_window(host::pixel(*mask, x, y)) && picture.contains(ex + x, ey + y)) window.emplace_back(x, y);
  view.window_pixels = static_cast<int>(window.size());
  if (window.empty()) return view;
  for (int d = -mask->height; d <= strip->height; ++d) {
    bool all = true;
    for (const auto& [x, y] : window) {
      const int sy = y + d;
      Rgb expected = host::pixel(*background, ex + x, ey + y);
      if (sy >= 0 && sy < strip->height && host::pixel(*strip, x, sy) != kBlack) expected = host::pixel(*strip, x, sy);
      if (picture.at(ex + x, ey + y) != expected) {
        all = false;
        break;
      }
    }
    if (all) {
      view.found = true;
      view.centre_row = d + (mask->height - 1) / 2.0;
      return view;
    }
  }
  return view;
}

std::string format(const char* pattern, double value) {
  char text[64];
  // The output is cut to 63 characters and a terminator if the pattern would give more.
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

void RenderModules::view_tape(uint32_t token, double value, size_t readout, const char* pattern, TapeView* view) {
  // Sets the variable on the shared Panel, then checks that element 1 is a moving image and that
  // the readout element's text equals the value formatted by `pattern`. It then measures the tape.
  // Its ASSERTs return only from this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
  host::Panel::instance().set_variable(token, value);
  const FrameSnapshot frame = module->frame();
  ASSERT_GT(frame.elements.size(), readout);
  ASSERT_EQ(frame[1].kind, ElementKind::kMovingImage);
  EXPECT_EQ(frame[readout].text, format(pattern, value)) << "the readout";
  *view = tape_view(frame, 1, *bitmaps);
  ASSERT_GT(view->window_pixels, 0) << "the tape's mask has a window";
  ASSERT_TRUE(view->found) << "the window shows the strip, whole";
}

TEST_F(RenderModules, TheSpeedUnderTheTapeWindowsCentreIsTheSpeedInTheReadout) {
  SKIP_UNLESS_BUILT("Tarnwix_Airspeed");
  ASSERT_NO_FATAL_FAILURE(start("Tarnwix_Airspeed"));
  host::Panel::instance().set_variable(769, 1);
  // The scale's own geometry: the 1060 mark on rows 31 to 32, the 0 mark on
  // rows 2735 to 2736, linearly between.
  auto mark_row = [](double knots) { return 31.5 + (1060 - knots) * (2735.5 - 31.5) / 1060; };
  for (double knots : {0.0, 40.0, 120.0, 250.0, 437.0, 800.0, 1000.0}) {
    SCOPED_TRACE(knots);
    TapeView view;
    // Token 61 is the variable the loop treats as knots. Element 3 is the readout, so at 40 knots
    // it must read "040".
    ASSERT_NO_FATAL_FAILURE(view_tape(61, knots, 3, "%03.0f", &view));
    // Within a pixel and a half: the strip moves by whole pixels, and the
    // marks, on whole rows, lie within half a pixel of their exact places.
    EXPECT_NEAR(view.centre_row, mark_row(knots), 1.5);
  }
}

TEST_F(RenderModules, TheLabelUnderTheAltitudeTapesPointerIsTheAltitudeInTheBigWindow) {
  SKIP_UNLESS_BUILT("Tarnwix_Altimeter");
  ASSERT_NO_FATAL_FAILURE(start("Tarnwix_Altimeter"));
  host::Panel::instance().set_variable(769, 1);
  const Bitmap* strip = bitmaps->find(0x100);
  ASSERT_NE(strip, nullptr);
  // Rows of the strip that carry any drawing, and the run of them around a row.
  auto inked = [&](int row) {
    if (row < 0 || row >= strip->height) return false;
    for (int x = 0; x < strip->width; ++x)
      if (host::pixel(*strip, x, row) != kBlack) return true;
    return false;
  };
  for (double feet : {0.0, 1000.0, 12400.0, 35000.0, -1000.0, 65000.0}) {
    SCOPED_TRACE(feet);
    TapeView view;
    // Token 74 is the variable the loop treats as feet; at 0 feet the big window must read
    // "00000".
    ASSERT_NO_FATAL_FAILURE(view_tape(74, feet, 4, "%05.0f", &view));  // 4: the big window
    // A label (taller than a tick) is centred on the strip row under the pointer.
    const int centre = static_cast<int>(std::lround(view.centre_row));
    int top = centre, bottom = centre;
    // If the centre row is blank, rows are tried outward: centre + 1, centre - 1, centre + 2,
    // centre - 2. The search stops at the first inked row.
    for (int shift = 1; shift <= 4 && !inked(top); ++shift)
      top = bottom = centre + (shift % 2 ? shift / 2 + 1 : -(shift / 2));
    ASSERT_TRUE(inked(top)) << "a drawing under the pointer, strip row " << view.centre_row;
    while (inked(top - 1)) --top;
    while (inked(bottom + 1)) ++bottom;
    EXPECT_GE(bottom - top + 1, 6) << "a label, not a tick alone";
    EXPECT_NEAR((top + bottom) / 2.0, view.centre_row, 2.0);
  }
}

TEST_F(RenderModules, AnIconsSecondImageAppearsAtValueOneAndBlackLetsThePanelShow) {
  SKIP_UNLESS_BUILT("Tarnwix_Utils");
  ASSERT_NO_FATAL_FAILURE(start("Tarnwix_Utils"));
  host::Panel::instance().set_variable(769, 1);
  const Bitmap* panel_image = bitmaps->find(0x2400);
  const Bitmap* overlay = bitmaps->find(0x2500);
  const Bitmap* lit = bitmaps->find(0x1301);
  ASSERT_TRUE(panel_image && overlay && lit);
  // The area of the picture where the lit legend is drawn, starting at (27, 56).
  auto legend_at = [](int x, int y) { return y >= 56 && y < 98 && x >= 27 && x < 520; };

  // A frame is taken and discarded, so the unarmed picture comes from the module's second frame.
  module->frame();
  const Picture unarmed = host::render_frame(module->frame(), bitmaps->source());
  // A hit returns 0 or more. Afterwards icon element 2 must hold the value 1.0.
  ASSERT_GE(module->click(50, 75), 0);  // BRAKE HELP: arm
  const FrameSnapshot frame = module->frame();
  ASSERT_EQ(frame[2].kind, ElementKind::kIcon);
  EXPECT_EQ(frame[2].values.back(), 1.0);
  const Picture armed = host::render_frame(frame, bitmaps->source());
  int lit_pixels = 0, changed = 0;
  for (int y = 0; y < lit->height; ++y)
    for (int x = 0; x < lit->width; ++x) {
      const Rgb l = host::pixel(*lit, x, y);
      if (l != kBlack) {
        ++lit_pixels;
        // Each non-black pixel of the lit legend must appear unchanged at its place in the armed
        // picture. The count of changed pixels in that area must equal the lit count, so the
        // legend's black pixels change nothing.
        EXPECT_EQ(armed.at(27 + x, 56 + y), l) << x << "," << y;
      }
      changed += armed.at(27 + x, 56 + y) != unarmed.at(27 + x, 56 + y);
    }
  EXPECT_GT(lit_pixels, 0) << "the ON legend has a drawing";
  EXPECT_EQ(changed, lit_pixels) << "only the legend's drawing changed";
  // Where the caption overlay is black and no legend lies, the panel image shows.
  int through = 0;
  for (int y = 0; y < overlay->height; ++y)
    for (int x = 0; x < overlay->width; ++x) {
      // Checks every pixel that is black in the overlay and outside the legend's area. It must
      // show the panel image's pixel beneath, and more than half of 546 * 111 such pixels must be
      // seen.
      if (host::pixel(*overlay, x, y) != kBlack || legend_at(x, y)) continue;
      ++through;
      ASSERT_EQ(armed.at(x, y), host::pixel(*panel_image, x, y)) << x << "," << y;
    }
  EXPECT_GT(through, 546 * 111 / 2);
}

// ---- Scenario files

struct BadScenario {
  const char* text;
  // Compared with the whole error text, so any change to the wording or to the line numbering
  // breaks the test.
  const char* message;  // the whole message: source, line and what is wrong
};

TEST(ScenarioParsing, RefusesBadInputNamingTheLine) {
  const BadScenario rows[] = {
      {"module Tarnwix_Altimeter\nfly 3\n", "s.txt:2: unknown key 'fly'"},
      {"module Tarnwix_Altimeter\n\n# note\nset 769 1.2.3\n", "s.txt:4: malformed number '1.2.3'"},
      {"module Tarnwix_Altimeter\nset 769 0x1p3\n", "s.txt:2: malformed number '0x1p3'"},
      {"module Tarnwix_Altimeter\nset 769 nan(1)\n", "s.txt:2: malformed number 'nan(1)'"},
      {"module Tarnwix_Altimeter\nset 769\n", "s.txt:2: set wants TOKEN VALUE"},
      {"module Tarnwix_Altimeter\nset 769 1 2\n", "s.txt:2: set wants TOKEN VALUE"},
      {"module Tarnwix_Altimeter\nset -1 1\n", "s.txt:2: malformed token '-1' (a whole number from 0 to 4294967295)"},
      {"module Tarnwix_Altimeter\nset 4294967296 1\n",
       "s.txt:2: malformed token '4294967296' (a whole number from 0 to 4294967295)"},
      {"module Tarnwix_Altimeter\nramp 7.5 1\n",
       "s.txt:2: malformed token '7.5' (a whole number from 0 to 4294967295)"},
      {"module Tarnwix_Altimeter\nframes 0\n", "s.txt:2: frames wants a count from 1 to 100000, not '0'"},
      {"module Tarnwix_Altimeter\nframes 2.5\n", "s.txt:2: frames wants a count from 1 to 100000, not '2.5'"},
      {"module Tarnwix_Altimeter\nframes\n", "s.txt:2: frames wants a count from 1 to 100000"},
      {"module Tarnwix_Altimeter\nframes 100001\n", "s.txt:2: frames wants a count from 1 to 100000, not '100001'"},
      {"module Tarnwix_Altimeter\nframes 60000\nframes 60000\n", "s.txt: more than 100000 frames in all"},
      {"module Tarnwix_Altimeter\nclick 10\n", "s.txt:2: click wants [MODULE] X Y"},
      {"module Tarnwix_Altimeter\nclick 10 y\n", "s.txt:2: click wants whole-number coordinates, not '10 y'"},
      {"module Tarnwix_Altimeter\nnamed callout -1\n",
       "s.txt:2: malformed named value '-1' (a whole number from 0 to 4294967295)"},
      {"module Tarnwix_Altimeter\nset 769 1\nmodule Tarnwix_Airspeed\n",
       "s.txt:3: module lines come before every action"},
      {"module Tarnwix_Altimeter\nmodule Tarnwix_Altimeter\n",
       "s.txt:2: module Tarnwix_Altimeter is already on the panel"},
      {"module ../evil\n", "s.txt:1: not a module name: '../evil'"},
      {"module Tarnwix_Altimeter at 5\n", "s.txt:1: module wants NAME or NAME at X Y"},
      {"module Tarnwix_Altimeter on 5 5\n", "s.txt:1: module wants NAME at X Y, not 'on'"},
      {"module all at 0 0\n", "s.txt:1: module all takes no position"},
      {"title\n", "s.txt:1: title wants a text"},
      {"module Tarnwix_Altimeter\nframes 1\nramp 61 5\nset 3 1\n", "s.txt:3: ramp without a frames line after it"},
      {"# nothing\nset 769 1\n", "s.txt: no module or panel line"},
      {"", "s.txt: no module or panel line"},
  };
  for (const BadScenario& row : rows) {
    std::string error;
    EXPECT_FALSE(host::parse_scenario(row.text, "s.txt", &error).has_value()) << row.text;
    EXPECT_EQ(error, row.message) << row.text;
  }
}

TEST(ScenarioParsing, ReadsEveryKey) {
  // Exercises each key, with CRLF endings, trailing "#" comments, a hex token (0x4A is 74), "-inf"
  // and a leading tab. The title and caption are trimmed at both ends but keep their inner
  // spacing.
  const char* text =
      "# a comment line\r\n"
      "title  Climb out   \n"
      "module Tarnwix_Altimeter at 120 5\n"
      "module Tarnwix_Utils\n"
      "set 769 1   # power\n"
      "set 0x4A -2.5e3\n"
      "set 74 -inf\n"
      "ramp 61 250\n"
      "click Tarnwix_Utils 50 75\n"
      "named callout 4294967295\n"
      "\tframes 40   rolling,  fast \n"
      "frames 1\n";
  std::string error;
  const auto scenario = host::parse_scenario(text, "s.txt", &error);
  ASSERT_TRUE(scenario.has_value()) << error;
  EXPECT_EQ(scenario->title, "Climb out");
  ASSERT_EQ(scenario->modules.size(), 2u);
  EXPECT_EQ(scenario->modules[0].name, "Tarnwix_Altimeter");
  EXPECT_TRUE(scenario->modules[0].placed);
  EXPECT_EQ(scenario->modules[0].x, 120);
  EXPECT_EQ(scenario->modules[0].y, 5);
  EXPECT_FALSE(scenario->modules[1].placed);
  using Kind = host::ScenarioStep::Kind;
  // Module lines make no steps, so the ten action lines give eight steps. Each step keeps its
  // source line number, and the frames total is 40 + 1.
  ASSERT_EQ(scenario->steps.size(), 8u);
  const auto& s = scenario->steps;
  EXPECT_TRUE(s[0].kind == Kind::kSet && s[0].token == 769 && s[0].value == 1 && s[0].line == 5);
  EXPECT_TRUE(s[1].kind == Kind::kSet && s[1].token == 74 && s[1].value == -2500);
  EXPECT_TRUE(s[2].kind == Kind::kSet && s[2].value == -kInf);
  EXPECT_TRUE(s[3].kind == Kind::kRamp && s[3].token == 61 && s[3].value == 250);
  EXPECT_TRUE(s[4].kind == Kind::kClick && s[4].module == "Tarnwix_Utils" && s[4].x == 50 && s[4].y == 75);
  EXPECT_TRUE(s[5].kind == Kind::kNamed && s[5].name == "callout" && s[5].word == 4294967295u);
  EXPECT_TRUE(s[6].kind == Kind::kFrames && s[6].frames == 40 && s[6].caption == "rolling,  fast");
  EXPECT_TRUE(s[7].kind == Kind::kFrames && s[7].frames == 1 && s[7].caption.empty() && s[7].line == 12);
  EXPECT_EQ(scenario->total_frames(), 41);

  // "module all" gives five modules, each marked placed.
  const auto all = host::parse_scenario("module all\n", "a.txt", &error);
  ASSERT_TRUE(all.has_value()) << error;
  ASSERT_EQ(all->modules.size(), 5u);
  for (const auto& m : all->modules) EXPECT_TRUE(m.placed) << m.name;
}

std::string source_folder() {
  // The folder above this source file, found from either kind of path separator.
  std::string file = __FILE__;
  return file.substr(0, file.find_last_of("/\\")) + "/..";
}

host::RunOptions options_into(const std::string& folder) {
  // Modules are read from dist_dir(), and progress output is turned off.
  host::RunOptions options;
  options.modules_folder = dist_dir();
  options.output_folder = folder;
  options.progress = false;
  return options;
}

host::Scenario parsed(const std::string& text) {
  // A parse failure is recorded as a test failure, and an empty Scenario is returned so the caller
  // can go on.
  std::string error;
  auto scenario = host::parse_scenario(text, "s.txt", &error);
  EXPECT_TRUE(scenario.has_value()) << error;
  return scenario.value_or(host::Scenario{});
}

TEST(ScenarioRun, FaultsFoundWithTheModulesAreRefusedBeforeAnythingRuns) {
  const struct {
    const char* text;
    const char* message;
  } rows[] = {
      {"module Tarnwix_Background_S\nframes 1\nclick 736 10\n",
       "s.txt:3: click at (736, 10) is outside Tarnwix_Background_S (736 x 770)"},
      {"module Tarnwix_Background_S\nframes 1\nclick 5 -1\n",
       "s.txt:3: click at (5, -1) is outside Tarnwix_Background_S (736 x 770)"},
      {"module Tarnwix_Background_S\nclick Tarnwix_Utils 5 5\n",
       "s.txt:2: click on Tarnwix_Utils, which is not on the panel"},
      {"module Tarnwix_Background_S\nframes 2\nnamed callout 1\n",
       "s.txt:3: no module of the panel registers the named variable \"callout\""},
      {"module Tarnwix_Nothing\nframes 1\n", "s.txt: no module Tarnwix_Nothing ("},
  };
  for (const auto& row : rows) {
    const TemporaryFolder temporary("refused");
    const std::string& folder = temporary.path;
    const host::RunResult result = host::run_scenario(parsed(row.text), options_into(folder));
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message.substr(0, std::strlen(row.message)), row.message);
    EXPECT_TRUE(files_in(folder).empty()) << row.text;
    EXPECT_TRUE(result.log.empty());
  }
  const TemporaryFolder skipped_folder("skipped");
  host::RunOptions skipping = options_into(skipped_folder.path);
  // With skip_missing a missing module is not a failure: the run reports ok and skipped, and its
  // message names the module.
  skipping.skip_missing = true;
  const host::RunResult skipped = host::run_scenario(parsed("module Tarnwix_Nothing\nframes 1\n"), skipping);
  EXPECT_TRUE(skipped.ok && skipped.skipped);
  EXPECT_NE(skipped.message.find("Tarnwix_Nothing"), std::string::npos);
}

TEST(ScenarioRun, WritesEveryFrameTheSheetAndTheLog) {
  const TemporaryFolder temporary("run");
  const std::string& folder = temporary.path;
  host::RunOptions options = options_into(folder);
  // every_frame writes one PNG per frame, numbered from 00001, beside the log and the contact
  // sheet.
  options.every_frame = true;
  options.output_name = "bezel";
  const host::RunResult result = host::run_scenario(
      parsed("title The bezel\nmodule Tarnwix_Background_S\nset 900 2\nramp 900 10\nframes 4 ramping\nframes 1\n"),
      options);
  ASSERT_TRUE(result.ok) << result.message;
  EXPECT_EQ(files_in(folder),
            (std::vector<std::string>{"bezel-00001.png", "bezel-00002.png", "bezel-00003.png", "bezel-00004.png",
                                      "bezel-00005.png", "bezel.log", "bezel.png"}));
  const Picture frame = read_png(folder + "/bezel-00003.png");
  EXPECT_EQ(frame.width, 736);
  EXPECT_EQ(frame.height, 770);
  const Picture sheet = read_png(folder + "/bezel.png");
  EXPECT_GT(sheet.width, 2 * 736) << "two tiles side by side";
  EXPECT_TRUE(contains(sheet, frame));
  EXPECT_EQ(host::Panel::instance().variable(900), 10.0) << "the ramp ends on its target";
  std::ifstream log(folder + "/bezel.log");
  std::stringstream text;
  text << log.rdbuf();
  EXPECT_EQ(text.str(),
            "title The bezel\n"
            "line 3: set 900 2\n"
            "line 4: ramp 900 to 10\n"
            "after frame 4 (line 5, ramping):\n"
            "after frame 5 (line 6):\n");
}

TEST(ScenarioRun, ARunThatFailsOnItsWayLeavesNoFileBehind) {
  const TemporaryFolder temporary("half");
  const std::string log_in_the_way = temporary.path + "/bezel.log";
  // A folder with the log's name makes the log impossible to write, and the run must then remove
  // the frames and sheet it had already written.
  ASSERT_TRUE(CreateDirectoryA(log_in_the_way.c_str(), nullptr));  // the log cannot be written
  host::RunOptions options = options_into(temporary.path);
  options.every_frame = true;
  options.output_name = "bezel";
  const host::RunResult result = host::run_scenario(parsed("module Tarnwix_Background_S\nframes 2\n"), options);
  // The blocking folder is removed before the folder is listed, so the check below sees only what
  // the run left behind.
  RemoveDirectoryA(log_in_the_way.c_str());
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.message, "cannot write " + temporary.path + "/bezel.log");
  EXPECT_TRUE(files_in(temporary.path).empty()) << "the frames and the sheet written before are removed";
}

TEST(ScenarioRun, ANamedVariableWrittenByAnotherGaugeIsWhatTheGaugeShows) {
  SKIP_UNLESS_BUILT("Tarnwix_Utils");
  const TemporaryFolder temporary("named");
  host::RunOptions options = options_into(temporary.path);
  options.output_name = "named";
  const host::RunResult result = host::run_scenario(
      parsed("module Tarnwix_Utils\nset 769 1\nframes 1\nnamed callout 5\nframes 1 five\nclick 390 75\nframes 1\n"),
      options);
  ASSERT_TRUE(result.ok) << result.message;
  // The first frame's first-time reset clears the slots; a value written
  // after it stays until the click toggles it to 0.
  const std::vector<std::string> expected{
      "line 2: set 769 1",
      "after frame 1 (line 3): callout=0 testbutton=0",
      "line 4: named callout 5",
      "after frame 2 (line 5, five): callout=5 testbutton=0",
      "line 6: click Tarnwix_Utils (390, 75): area 5",
      "after frame 3 (line 7): callout=0 testbutton=0",
  };
  EXPECT_EQ(result.log, expected);
}

// The shipped flights, each run once every module it needs is built.
class ShippedFlight : public testing::TestWithParam<const char*> {};

TEST_P(ShippedFlight, ParsesAndRunsWithoutFaults) {
  std::string error;
  // Each flight file is read from the scenarios folder beside the tests. The test is skipped at
  // the first module it needs that is not built.
  const auto scenario = host::read_scenario(source_folder() + "/scenarios/" + GetParam() + ".txt", &error);
  ASSERT_TRUE(scenario.has_value()) << error;
  EXPECT_FALSE(scenario->title.empty());
  for (const auto& module : scenario->modules) SKIP_UNLESS_BUILT(module.name);
  const TemporaryFolder temporary(GetParam());
  const std::string& folder = temporary.path;
  // The last frame alone: the contact sheets are the previews' work, and
  // their writing has tests of its own.
  host::RunOptions options = options_into(folder);
  // Only the last frame is written, as `<name>.png`.
  options.last_frame = true;
  const host::RunResult result = host::run_scenario(*scenario, options);
  ASSERT_TRUE(result.ok) << result.message;
  // Any log line starting with FAULT or PROBLEM fails the test.
  for (const std::string& line : result.log) EXPECT_NE(line.substr(0, 5), "FAULT") << line;
  for (const std::string& line : result.log) EXPECT_NE(line.substr(0, 7), "PROBLEM") << line;
  EXPECT_FALSE(read_png(folder + "/" + GetParam() + ".png").empty());
  if (std::string(GetParam()) == "takeoff_roll") {
    auto logged = [&](const std::string& wanted) {
      return std::any_of(result.log.begin(), result.log.end(),
                         [&](const std::string& line) { return line.find(wanted) != std::string::npos; });
    };
    // For takeoff_roll, these exact key events must also appear somewhere in the log.
    EXPECT_TRUE(logged("key 65786 16384")) << "brake help applied";
    EXPECT_TRUE(logged("key 65786 0, Tarnwix_Utils key 65820 0, Tarnwix_Utils key 65821 0")) << "and released";
  }
}

// Each test is named after its flight's file name, for example ShippedFlight/climb.
INSTANTIATE_TEST_SUITE_P(Flights, ShippedFlight,
                         testing::Values("cold_and_dark", "power_on", "takeoff_roll", "climb", "cruise", "descent",
                                         "panel_takeoff"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
}  // namespace tarnwix::test
