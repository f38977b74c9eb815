import QtQuick

// The bold letter G filled with Google's four colours, running from top left to bottom right.
Canvas {
    id: mark

    property int size: 20

    implicitWidth: size
    implicitHeight: size
    Accessible.ignored: true
    onSizeChanged: requestPaint()

    onPaint: {
        const ctx = getContext("2d");
        ctx.reset();
        ctx.font = "bold " + size + "px sans-serif";
        const glyph = ctx.measureText("G");
        // The gradient spans the glyph's box; beyond it the edge colours hold.
        const left = (width - glyph.width) / 2;
        const top = (height - size) / 2;
        const gradient = ctx.createLinearGradient(left, top, left + glyph.width, top + size);
        gradient.addColorStop(0, "#EA4335");
        gradient.addColorStop(1 / 3, "#FBBC05");
        gradient.addColorStop(2 / 3, "#34A853");
        gradient.addColorStop(1, "#4285F4");
        ctx.fillStyle = gradient;
        ctx.textBaseline = "middle";
        ctx.fillText("G", left, height / 2);
    }
}
