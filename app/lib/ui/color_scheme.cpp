/*
 * Converts between sRGB and CIE L*C*h through linear RGB, XYZ and Lab, and builds a colour scheme
 * from one seed. toLch gives the seed's hue and chroma; each role then takes a fixed tone from a
 * palette of given hue and chroma, and toneColor turns that into sRGB, lowering the chroma by
 * bisection when the full chroma falls outside sRGB. The light and dark schemes use the same
 * palettes with mirrored tones.
 */
#include "color_scheme.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace morvell {
namespace {

// Reference white of the XYZ and Lab steps; Y is 1, so L* 100 maps to luminance 1.
constexpr double kWhiteX = 0.95047, kWhiteY = 1.0, kWhiteZ = 1.08883;

double toLinear(double c)
{
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double fromLinear(double c)
{
    return c <= 0.0031308 ? c * 12.92 : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055;
}

double labF(double t)
{
    // Cube root above the threshold, a straight segment below it, so small ratios keep a finite
    // slope.
    return t > 216.0 / 24389.0 ? std::cbrt(t) : (24389.0 / 27.0 * t + 16.0) / 116.0;
}

double labFInverse(double f)
{
    const double cube = f * f * f;
    return cube > 216.0 / 24389.0 ? cube : (116.0 * f - 16.0) / (24389.0 / 27.0);
}

struct Rgb {
    double r, g, b;
    bool inGamut() const
    {
        // Allows for rounding in the matrix, so a colour lying on the gamut's edge counts as
        // inside.
        constexpr double e = 1e-9;
        return r >= -e && r <= 1 + e && g >= -e && g <= 1 + e && b >= -e && b <= 1 + e;
    }
};

Rgb labToLinearRgb(double l, double a, double bb)
{
    const double fy = (l + 16.0) / 116.0;
    const double x = kWhiteX * labFInverse(fy + a / 500.0);
    const double y = kWhiteY * labFInverse(fy);
    const double z = kWhiteZ * labFInverse(fy - bb / 200.0);
    return {3.2404542 * x - 1.5371385 * y - 0.4985314 * z, -0.9692660 * x + 1.8760108 * y + 0.0415560 * z,
            0.0556434 * x - 0.2040259 * y + 1.0572252 * z};
}

Rgb lchToLinearRgb(double l, double c, double hueDegrees)
{
    const double h = hueDegrees * std::numbers::pi / 180.0;
    return labToLinearRgb(l, c * std::cos(h), c * std::sin(h));
}

QColor fromLinearRgb(const Rgb &rgb)
{
    // Clamped before, so pow never sees a negative value (which would give NaN), and after, to
    // keep rounding in range.
    auto channel = [](double v) { return std::clamp(fromLinear(std::clamp(v, 0.0, 1.0)), 0.0, 1.0); };
    return QColor::fromRgbF(float(channel(rgb.r)), float(channel(rgb.g)), float(channel(rgb.b)));
}

} // namespace

Lch toLch(const QColor &color)
{
    const double r = toLinear(color.redF()), g = toLinear(color.greenF()), b = toLinear(color.blueF());
    const double x = 0.4124564 * r + 0.3575761 * g + 0.1804375 * b;
    const double y = 0.2126729 * r + 0.7151522 * g + 0.0721750 * b;
    const double z = 0.0193339 * r + 0.1191920 * g + 0.9503041 * b;
    const double fx = labF(x / kWhiteX), fy = labF(y / kWhiteY), fz = labF(z / kWhiteZ);
    const double l = 116.0 * fy - 16.0, a = 500.0 * (fx - fy), bb = 200.0 * (fy - fz);
    // atan2 gives -180 to 180 degrees; a hue of -90 becomes 270.
    double h = std::atan2(bb, a) * 180.0 / std::numbers::pi;
    if (h < 0)
        h += 360.0;
    return {l, std::hypot(a, bb), h};
}

QColor toneColor(double hueDegrees, double chroma, double tone)
{
    // The two ends are exact black and white, with no conversion.
    if (tone <= 0)
        return QColor(0, 0, 0);
    if (tone >= 100)
        return QColor(255, 255, 255);
    Rgb rgb = lchToLinearRgb(tone, chroma, hueDegrees);
    if (!rgb.inGamut()) {
        // low always stays in gamut (chroma 0 is a grey) and high outside; 24 halvings leave a gap
        // of chroma/2^24, about 3e-6 for chroma 48, and the colour is built from low.
        double low = 0, high = chroma;
        for (int i = 0; i < 24; ++i) {
            const double mid = (low + high) / 2;
            (lchToLinearRgb(tone, mid, hueDegrees).inGamut() ? low : high) = mid;
        }
        rgb = lchToLinearRgb(tone, low, hueDegrees);
    }
    return fromLinearRgb(rgb);
}

ColorScheme ColorScheme::fromSeed(const QColor &seed, bool dark)
{
    const Lch s = toLch(seed);
    // At least 48, so a greyish seed still gives a coloured primary.
    const double primaryChroma = std::max(s.c, 48.0);
    auto p = [&](double t) { return toneColor(s.h, primaryChroma, t); };
    auto sec = [&](double t) { return toneColor(s.h, 16, t); };
    // The tertiary hue is 60 degrees on, wrapped: a seed at 330 gives 30.
    auto ter = [&](double t) { return toneColor(std::fmod(s.h + 60.0, 360.0), 40, t); };
    auto n = [&](double t) { return toneColor(s.h, 4, t); };
    auto nv = [&](double t) { return toneColor(s.h, 8, t); };
    // Error, success and warning keep their own hues (red, green, orange) whatever the seed.
    auto e = [](double t) { return toneColor(30, 80, t); };
    auto ok = [](double t) { return toneColor(140, 60, t); };
    auto warn = [](double t) { return toneColor(65, 75, t); };

    ColorScheme c;
    // Light schemes take dark tones for accents and light ones for containers; dark schemes mirror
    // them, e.g. primary at tone 40 against 80, onPrimary at 100 against 20.
    if (!dark) {
        c.primary = p(40), c.onPrimary = p(100), c.primaryContainer = p(90), c.onPrimaryContainer = p(10);
        c.secondary = sec(40), c.secondaryContainer = sec(90), c.onSecondaryContainer = sec(10);
        c.tertiary = ter(40);
        c.error = e(40), c.onError = e(100), c.errorContainer = e(90), c.onErrorContainer = e(10);
        c.surface = n(98), c.onSurface = n(10), c.surfaceVariant = nv(90), c.onSurfaceVariant = nv(30);
        c.surfaceContainerLow = n(96), c.surfaceContainer = n(94), c.surfaceContainerHigh = n(92);
        c.surfaceContainerHighest = n(90);
        c.outline = nv(50), c.outlineVariant = nv(80);
        c.success = ok(45), c.warning = warn(55);
    } else {
        c.primary = p(80), c.onPrimary = p(20), c.primaryContainer = p(30), c.onPrimaryContainer = p(90);
        c.secondary = sec(80), c.secondaryContainer = sec(30), c.onSecondaryContainer = sec(90);
        c.tertiary = ter(80);
        c.error = e(80), c.onError = e(20), c.errorContainer = e(30), c.onErrorContainer = e(90);
        c.surface = n(6), c.onSurface = n(90), c.surfaceVariant = nv(30), c.onSurfaceVariant = nv(80);
        c.surfaceContainerLow = n(10), c.surfaceContainer = n(12), c.surfaceContainerHigh = n(17);
        c.surfaceContainerHighest = n(22);
        c.outline = nv(60), c.outlineVariant = nv(30);
        c.success = ok(80), c.warning = warn(80);
    }
    return c;
}

} // namespace morvell
