import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Morvell

// The last run's error line, in its short form: a plain source failure as its bare message.
Rectangle {
    id: banner

    property string text
    // A button after the text ("Enter app password"); none when empty.
    property string actionText

    signal actionTriggered()

    implicitHeight: row.implicitHeight + 20
    color: Theme.errorContainer

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.margins: 10
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        spacing: 10
        Icon {
            name: "error_outline"
            size: 20
            color: Theme.onErrorContainer
            Layout.alignment: Qt.AlignTop
        }
        Label {
            objectName: "bannerText"
            text: banner.text
            color: Theme.onErrorContainer
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            Layout.fillWidth: true
        }
        Button {
            objectName: "bannerAction"
            visible: banner.actionText !== ""
            text: banner.actionText
            flat: true
            Layout.alignment: Qt.AlignVCenter
            onClicked: banner.actionTriggered()
        }
    }
}
