// x_grab X Y W H: that part of the X screen ($DISPLAY's root window) on the
// standard output as 8-bit RGB, row after row. The window tests poll the
// screen with it: it asks the server for those pixels alone, where a dump of
// the whole screen and a crop of it cost a tenth of a second each time.
// A program of the build machine, built with its compiler.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// One 8-bit channel of a pixel under the visual's mask.
unsigned char channel(unsigned long pixel, unsigned long mask) {
  if (mask == 0) return 0;
  const int shift = std::countr_zero(mask);
  const unsigned long value = (pixel & mask) >> shift;
  const unsigned long top = mask >> shift;
  return static_cast<unsigned char>(value * 255 / top);
}

int fail(const char* message) {
  std::fprintf(stderr, "x_grab: %s\n", message);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return fail("usage: x_grab X Y WIDTH HEIGHT");
  int numbers[4];
  for (int i = 0; i < 4; ++i) {
    char* end = nullptr;
    const long value = std::strtol(argv[i + 1], &end, 10);
    if (*argv[i + 1] == '\0' || *end != '\0' || value < 0 || value > 65535)
      return fail("X Y WIDTH HEIGHT: whole numbers");
    numbers[i] = static_cast<int>(value);
  }
  const int x = numbers[0], y = numbers[1], width = numbers[2], height = numbers[3];
  if (width == 0 || height == 0) return fail("an empty part of the screen");
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return fail("cannot open the display");
  const Window root = DefaultRootWindow(display);
  XWindowAttributes screen{};
  XGetWindowAttributes(display, root, &screen);
  if (x + width > screen.width || y + height > screen.height) {
    XCloseDisplay(display);
    return fail("that part is not all on the screen");
  }
  XImage* image =
      XGetImage(display, root, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (image == nullptr) {
    XCloseDisplay(display);
    return fail("the server gave no pixels");
  }
  std::vector<unsigned char> rgb(static_cast<size_t>(width) * height * 3);
  size_t at = 0;
  for (int row = 0; row < height; ++row)
    for (int column = 0; column < width; ++column) {
      const unsigned long pixel = XGetPixel(image, column, row);
      rgb[at++] = channel(pixel, image->red_mask);
      rgb[at++] = channel(pixel, image->green_mask);
      rgb[at++] = channel(pixel, image->blue_mask);
    }
  XDestroyImage(image);
  XCloseDisplay(display);
  if (std::fwrite(rgb.data(), 1, rgb.size(), stdout) != rgb.size() || std::fflush(stdout) != 0)
    return fail("cannot write the pixels");
  return 0;
}
