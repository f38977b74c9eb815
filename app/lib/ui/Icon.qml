import QtQuick
import Morvell

// One glyph of the Material Icons font; decorative, so screen readers skip it.
Text {
    property string name
    property int size: 24

    text: Icons.glyph(name)
    font.family: Icons.family
    font.pixelSize: size
    color: Theme.onSurface
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
    Accessible.ignored: true
}
