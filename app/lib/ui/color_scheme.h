#pragma once

#include <QColor>

namespace morvell {

// The colour roles the screens use, one set per brightness, all derived from one seed colour.
struct ColorScheme {
    QColor primary, onPrimary, primaryContainer, onPrimaryContainer;
    QColor secondary, secondaryContainer, onSecondaryContainer;
    QColor tertiary;
    QColor error, onError, errorContainer, onErrorContainer;
    QColor surface, onSurface, surfaceVariant, onSurfaceVariant;
    QColor surfaceContainerLow, surfaceContainer, surfaceContainerHigh, surfaceContainerHighest;
    QColor outline, outlineVariant;
    QColor success, warning;

    // Tonal palettes keep the seed's hue and vary the lightness (tone 0 black … 100 white);
    // each role takes a fixed tone of one palette, as in Material 3.
    static ColorScheme fromSeed(const QColor &seed, bool dark);
};

// One colour of hue `hueDegrees` and the given chroma at CIE L* = `tone`, with the chroma
// lowered until the colour fits into sRGB.
QColor toneColor(double hueDegrees, double chroma, double tone);

// CIE L*C*h° of an sRGB colour.
struct Lch {
    double l, c, h;
};
Lch toLch(const QColor &color);

} // namespace morvell
