import QtQuick
import Morvell

// A blue rounded square with a white at-sign.
Rectangle {
    property int size: 20

    implicitWidth: size
    implicitHeight: size
    radius: size / 5
    color: "#0078D4"
    Accessible.ignored: true

    Icon {
        anchors.centerIn: parent
        name: "alternate_email"
        size: Math.round(parent.size * 2 / 3)
        color: "white"
    }
}
