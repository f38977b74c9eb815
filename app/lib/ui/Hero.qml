import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Morvell

// The application mark, its name and the tagline.
ColumnLayout {
    spacing: 12

    Canvas {
        id: mark
        Layout.alignment: Qt.AlignHCenter
        implicitWidth: 72
        implicitHeight: 72
        readonly property color from: Theme.primary
        readonly property color to: Theme.tertiary
        onFromChanged: requestPaint()
        onToChanged: requestPaint()
        Accessible.ignored: true

        // A rounded square with a diagonal gradient of the accent colours.
        onPaint: {
            const ctx = getContext("2d");
            ctx.reset();
            const gradient = ctx.createLinearGradient(0, 0, width, height);
            gradient.addColorStop(0, from);
            gradient.addColorStop(1, to);
            ctx.fillStyle = gradient;
            ctx.beginPath();
            ctx.roundedRect(0, 0, width, height, 20, 20);
            ctx.fill();
        }

        Icon {
            anchors.centerIn: parent
            name: "checklist"
            size: 40
            color: "white"
        }
    }
    Label {
        text: "morvell"
        font.pixelSize: 34
        font.weight: Font.Black
        Layout.alignment: Qt.AlignHCenter
    }
    Label {
        text: "Your inbox, turned into tasks \u2014\nextracted on-device."
        horizontalAlignment: Text.AlignHCenter
        color: Theme.onSurfaceVariant
        font.pixelSize: 15
        Layout.alignment: Qt.AlignHCenter
    }
}
