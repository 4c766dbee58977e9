/*
 * Turns an image file into a set of ARGB pixmaps for the tray icon. load_tray_icon decodes the
 * file with GdkPixbuf, checks the sample format, then passes the full-size image and each smaller
 * scaled copy through to_argb. The format check has to come first, because to_argb reads three or
 * four bytes per pixel without checking.
 */
#include "tray_icon_image.h"

#include "gobject_ptr.h"

#include <algorithm>
#include <gdk-pixbuf/gdk-pixbuf.h>

namespace plumo::tray {

namespace {

// Panel icon sizes; hosts pick the closest.
constexpr int kPanelSizes[] = {48, 32, 24, 22, 16};

// Moves alpha from last to first: an RGBA pixel 10 20 30 FF becomes FF 10 20 30. Without an alpha
// channel each pixel is written as opaque.
IconPixmap to_argb(GdkPixbuf* pixbuf) {
    IconPixmap pixmap;
    pixmap.width = gdk_pixbuf_get_width(pixbuf);
    pixmap.height = gdk_pixbuf_get_height(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const bool has_alpha = gdk_pixbuf_get_has_alpha(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
    pixmap.argb.reserve(static_cast<std::size_t>(pixmap.width) * pixmap.height * 4);
    for (int y = 0; y < pixmap.height; ++y) {
        // Rows are stepped by the stride, not width * channels, since GdkPixbuf may pad the end of
        // a row.
        const guint8* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
        for (int x = 0; x < pixmap.width; ++x) {
            const guint8* pixel = row + x * channels;
            pixmap.argb.push_back(has_alpha ? pixel[3] : 0xFF);
            pixmap.argb.push_back(pixel[0]);
            pixmap.argb.push_back(pixel[1]);
            pixmap.argb.push_back(pixel[2]);
        }
    }
    return pixmap;
}

}  // namespace

std::vector<IconPixmap> load_tray_icon(const std::filesystem::path& file, std::string* error) {
    GError* load_error = nullptr;
    GObjectPtr<GdkPixbuf> image = GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_new_from_file(file.c_str(), &load_error));
    if (!image) {
        if (error) *error = "cannot read the tray image " + file.string() + ": " + load_error->message;
        g_error_free(load_error);
        return {};
    }
    // to_argb lays out 8-bit RGB and RGBA only; PNG files decode to one of them.
    if (gdk_pixbuf_get_bits_per_sample(image.get()) != 8 || gdk_pixbuf_get_n_channels(image.get()) < 3) {
        if (error) *error = "the tray image " + file.string() + " is not an 8-bit colour image";
        return {};
    }
    std::vector<IconPixmap> sizes{to_argb(image.get())};
    const int width = gdk_pixbuf_get_width(image.get());
    const int height = gdk_pixbuf_get_height(image.get());
    const int own_size = std::max(width, height);
    for (int size : kPanelSizes) {
        // Only sizes below the image's longer side are made, so nothing is scaled up or repeated.
        // A 64x32 image gives 48x24, 32x16, 24x12, 22x11 and 16x8; a 100x3 one at 16 would get
        // height 0, which the floor of 1 prevents.
        if (size >= own_size) continue;
        // The longer side gets the panel size; the shape is kept.
        GObjectPtr<GdkPixbuf> scaled = GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_scale_simple(
            image.get(), std::max(1, width * size / own_size), std::max(1, height * size / own_size),
            GDK_INTERP_BILINEAR));
        // A copy that could not be allocated is skipped; the image's own size is already in the
        // list.
        if (scaled) sizes.push_back(to_argb(scaled.get()));
    }
    return sizes;
}

}  // namespace plumo::tray
