// Drawing on the kit's 32-bit memory images: texts in DejaVu Sans through SDL2_ttf, lines, and PNG
// files through libpng. Used by the windows of the kit and by the picture tools.
#include "platform/window_kit.h"

#include <SDL2/SDL_ttf.h>
#include <png.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace platform {

namespace {

// Every face name, "ARIEL" included, is drawn in DejaVu Sans.
constexpr const char* kFontPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

std::mutex g_fontMutex;
// Fonts by size, opened once and kept for the whole run (a plain table: nothing to tear down at exit).
constexpr int32_t kLargestFont = 400;
TTF_Font* g_fonts[kLargestFont + 1];
bool g_fontTried[kLargestFont + 1];
bool g_ttfStarted = false;
bool g_fontReported = false;

// A font whose character cell (ascent + descent) is size pixels high, the way the kit's sizes count.
TTF_Font* FontOfSize(int32_t size) {
    if (size < 1) size = 1;
    if (size > kLargestFont) size = kLargestFont;
    if (g_fontTried[size]) return g_fonts[size];
    if (!g_ttfStarted) {
        if (TTF_Init() != 0) {
            if (!g_fontReported) std::fprintf(stderr, " Window kit: no text drawing: %s\n", TTF_GetError());
            g_fontReported = true;
            g_fontTried[size] = true;
            return nullptr;
        }
        g_ttfStarted = true;
    }
    TTF_Font* f = TTF_OpenFont(kFontPath, size);
    if (f != nullptr) {
        int cell = TTF_FontHeight(f);
        int points = cell > 0 ? (size * size + cell / 2) / cell : size;
        if (points >= 1 && points != size) {
            TTF_Font* g = TTF_OpenFont(kFontPath, points);
            if (g != nullptr) {
                TTF_CloseFont(f);
                f = g;
            }
        }
    } else if (!g_fontReported) {
        g_fontReported = true;
        std::fprintf(stderr, " Window kit: cannot open font %s: %s\n", kFontPath, TTF_GetError());
    }
    g_fonts[size] = f;
    g_fontTried[size] = true;
    return f;
}

bool ImageValid(const Image& image) {
    return image.width > 0 && image.height > 0 &&
           image.pixels.size() >= static_cast<size_t>(image.width) * image.height * 4;
}

void Plot(Image& image, int32_t x, int32_t y, Colour c) {
    if (x < 0 || y < 0 || x >= image.width || y >= image.height) return;
    uint8_t* p = &image.pixels[(static_cast<size_t>(y) * image.width + x) * 4];
    p[0] = c.blue;
    p[1] = c.green;
    p[2] = c.red;
}

// libpng's messages would go to stderr; its failures are reported by the callers, naming the file.
void PngError(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}
void PngWarning(png_structp, png_const_charp) {}

struct PngFile {
    FILE* f = nullptr;
    ~PngFile() {
        if (f != nullptr) std::fclose(f);
    }
};

// Cuts the segment (x0, y0)-(x1, y1) to the rectangle [xmin, xmax] x [ymin, ymax] (Liang and
// Barsky's parameter clip). False when no part of it lies inside.
bool ClipSegment(double& x0, double& y0, double& x1, double& y1, double xmin, double ymin, double xmax,
                 double ymax) {
    const double dx = x1 - x0, dy = y1 - y0;
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {x0 - xmin, xmax - x0, y0 - ymin, ymax - y0};
    double t0 = 0, t1 = 1;
    for (int i = 0; i < 4; ++i) {
        if (p[i] == 0) {
            if (q[i] < 0) return false; // parallel to this edge and outside it
            continue;
        }
        double t = q[i] / p[i];
        if (p[i] < 0) {
            if (t > t1) return false;
            if (t > t0) t0 = t;
        } else {
            if (t < t0) return false;
            if (t < t1) t1 = t;
        }
    }
    const double sx = x0, sy = y0;
    x0 = sx + t0 * dx;
    y0 = sy + t0 * dy;
    x1 = sx + t1 * dx;
    y1 = sy + t1 * dy;
    return true;
}

} // namespace

void ImageDrawString(Image& image, int32_t x, int32_t y, const char* text, Colour colour, int32_t size) {
    if (text == nullptr || text[0] == '\0' || !ImageValid(image)) return;
    std::lock_guard<std::mutex> lk(g_fontMutex);
    TTF_Font* font = FontOfSize(size);
    if (font == nullptr) return;
    SDL_Color fg{colour.red, colour.green, colour.blue, 255};
    SDL_Surface* s = TTF_RenderUTF8_Blended(font, text, fg);
    if (s == nullptr) return;
    SDL_Surface* argb = SDL_ConvertSurfaceFormat(s, SDL_PIXELFORMAT_ARGB8888, 0);
    SDL_FreeSurface(s);
    if (argb == nullptr) return;
    SDL_LockSurface(argb);
    // Blend the glyphs over the image by their coverage; the background stays (transparent text box).
    for (int32_t r = 0; r < argb->h; ++r) {
        int64_t yy = int64_t(y) + r;
        if (yy < 0 || yy >= image.height) continue;
        const uint32_t* src = reinterpret_cast<const uint32_t*>(static_cast<uint8_t*>(argb->pixels) +
                                                                static_cast<size_t>(r) * argb->pitch);
        for (int32_t c = 0; c < argb->w; ++c) {
            int64_t xx = int64_t(x) + c;
            if (xx < 0 || xx >= image.width) continue;
            uint32_t a = src[c] >> 24;
            if (a == 0) continue;
            uint8_t* p = &image.pixels[(static_cast<size_t>(yy) * image.width + xx) * 4];
            p[0] = static_cast<uint8_t>((colour.blue * a + p[0] * (255 - a) + 127) / 255);
            p[1] = static_cast<uint8_t>((colour.green * a + p[1] * (255 - a) + 127) / 255);
            p[2] = static_cast<uint8_t>((colour.red * a + p[2] * (255 - a) + 127) / 255);
        }
    }
    SDL_UnlockSurface(argb);
    SDL_FreeSurface(argb);
}

void ImageDrawLine(Image& image, int32_t x0, int32_t y0, int32_t x1, int32_t y1, Colour colour,
                   int32_t width) {
    if (!ImageValid(image)) return;
    if (width < 1) width = 1;
    // A brush wider than the picture paints nothing more than one as wide.
    const int32_t widest = 2 * (image.width > image.height ? image.width : image.height) + 1;
    if (width > widest) width = widest;
    int32_t lo = -(width - 1) / 2, hi = width / 2;
    // Only the part of the line whose brush can touch the picture is walked: ends far outside (a
    // damaged log's coordinates) neither overflow nor cost a walk across the whole integer range.
    double ax = x0, ay = y0, bx = x1, by = y1;
    if (!ClipSegment(ax, ay, bx, by, -hi, -hi, image.width - 1.0 - lo, image.height - 1.0 - lo)) return;
    x0 = static_cast<int32_t>(std::lround(ax));
    y0 = static_cast<int32_t>(std::lround(ay));
    x1 = static_cast<int32_t>(std::lround(bx));
    y1 = static_cast<int32_t>(std::lround(by));
    // Bresenham's walk with a square brush of the pen's width.
    int32_t dx = x1 > x0 ? x1 - x0 : x0 - x1;
    int32_t dy = y1 > y0 ? y0 - y1 : y1 - y0;
    int32_t sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    int32_t err = dx + dy;
    for (;;) {
        for (int32_t a = lo; a <= hi; ++a)
            for (int32_t b = lo; b <= hi; ++b) Plot(image, x0 + a, y0 + b, colour);
        if (x0 == x1 && y0 == y1) break;
        int32_t e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x0 += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y0 += sy;
        }
    }
}

bool ImageWritePNG(const Image& image, const std::string& path, std::string* error) {
    if (!ImageValid(image)) {
        *error = "no picture to write to " + path;
        return false;
    }
    std::string tmp = path + ".tmp";
    PngFile file;
    file.f = std::fopen(tmp.c_str(), "wb");
    if (file.f == nullptr) {
        *error = "cannot create " + tmp + ": " + std::strerror(errno);
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        *error = "no memory to write " + path;
        return false;
    }
    std::vector<uint8_t> row(static_cast<size_t>(image.width) * 3);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file.f);
        file.f = nullptr;
        std::remove(tmp.c_str());
        *error = "cannot write " + path;
        return false;
    }
    png_init_io(png, file.f);
    // Fast settings: snapshots are replaced often and must keep up with the display.
    png_set_compression_level(png, 2);
    png_set_filter(png, 0, PNG_FILTER_SUB);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int32_t r = 0; r < image.height; ++r) {
        const uint8_t* p = &image.pixels[static_cast<size_t>(r) * image.width * 4];
        for (int32_t c = 0; c < image.width; ++c) {
            row[3 * c] = p[4 * c + 2];
            row[3 * c + 1] = p[4 * c + 1];
            row[3 * c + 2] = p[4 * c];
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    bool closed = std::fclose(file.f) == 0;
    file.f = nullptr;
    if (!closed || std::rename(tmp.c_str(), path.c_str()) != 0) {
        *error = "cannot write " + path + ": " + std::strerror(errno);
        std::remove(tmp.c_str());
        return false;
    }
    return true;
}

bool ImageReadPNG(const std::string& path, Image& image, std::string* error) {
    PngFile file;
    file.f = std::fopen(path.c_str(), "rb");
    if (file.f == nullptr) {
        *error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        *error = "no memory to read " + path;
        return false;
    }
    std::vector<uint8_t> row;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        *error = path + " is not a readable PNG picture";
        return false;
    }
    png_init_io(png, file.f);
    png_read_info(png, info);
    png_set_strip_16(png);
    png_set_palette_to_rgb(png);
    png_set_gray_to_rgb(png);
    png_set_strip_alpha(png);
    png_set_expand_gray_1_2_4_to_8(png);
    png_read_update_info(png, info);
    png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    if (png_get_channels(png, info) != 3 || w == 0 || h == 0 || w > 20000 || h > 20000) {
        png_destroy_read_struct(&png, &info, nullptr);
        *error = path + " is not an RGB picture this kit reads";
        return false;
    }
    image.width = static_cast<int32_t>(w);
    image.height = static_cast<int32_t>(h);
    image.pixels.assign(static_cast<size_t>(w) * h * 4, 0);
    row.resize(static_cast<size_t>(w) * 3);
    for (png_uint_32 r = 0; r < h; ++r) {
        png_read_row(png, row.data(), nullptr);
        uint8_t* p = &image.pixels[static_cast<size_t>(r) * w * 4];
        for (png_uint_32 c = 0; c < w; ++c) {
            p[4 * c] = row[3 * c + 2];
            p[4 * c + 1] = row[3 * c + 1];
            p[4 * c + 2] = row[3 * c];
        }
    }
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

} // namespace platform
