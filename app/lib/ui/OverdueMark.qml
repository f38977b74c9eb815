import QtQuick
import QtQuick.Controls
import Morvell

// The mark of an open task whose due day has passed: filled, so it stands out from the due chip.
Rectangle {
    id: mark

    implicitWidth: row.implicitWidth + 14
    implicitHeight: row.implicitHeight + 6
    radius: 8
    color: Theme.error
    Accessible.role: Accessible.StaticText
    Accessible.name: "Overdue"

    Row {
        id: row
        anchors.centerIn: parent
        spacing: 4
        Icon {
            name: "error_outline"
            size: 14
            color: Theme.onError
            anchors.verticalCenter: parent.verticalCenter
        }
        Label {
            objectName: "overdueText"
            text: "Overdue"
            font.pixelSize: 12
            font.bold: true
            color: Theme.onError
            anchors.verticalCenter: parent.verticalCenter
        }
    }
}
