import QtQuick
import QtQuick.Controls
import Morvell

// A pill: green when the on-device model is ready, orange until then.
Rectangle {
    id: badge

    property bool ready: false
    property string label
    readonly property color tone: ready ? Theme.success : Theme.warning

    implicitWidth: row.implicitWidth + 20
    implicitHeight: row.implicitHeight + 8
    radius: height / 2
    color: Qt.rgba(tone.r, tone.g, tone.b, 0.12)
    border.width: 1
    border.color: Qt.rgba(tone.r, tone.g, tone.b, 0.6)
    Accessible.role: Accessible.StaticText
    Accessible.name: label + (ready ? ", ready" : ", not ready")

    Row {
        id: row
        anchors.centerIn: parent
        spacing: 6
        Rectangle {
            width: 8
            height: 8
            radius: 4
            color: badge.tone
            anchors.verticalCenter: parent.verticalCenter
        }
        Label {
            text: badge.label
            color: badge.tone
            font.pixelSize: 12
            font.weight: Font.Medium
            anchors.verticalCenter: parent.verticalCenter
        }
    }
}
