import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Morvell

// One e-mail: the sender's initial, the subject, name and date, a line of the body, and a
// sparkle once extracted.
Rectangle {
    id: card

    required property int index
    required property string emailId
    required property string subject
    required property string senderName
    required property string initial
    required property string shortDate
    required property bool extracted
    // Styled text with a search's matched words in bold; empty when none matched.
    required property string subjectMarks
    required property string subtitleMarks
    required property string preview
    // The words of the body a search found, when only the body held them.
    required property string previewMarks
    property bool current: false

    signal open(string emailId)

    implicitHeight: previewLine.visible ? 82 : 64
    radius: 12
    color: hover.hovered ? Theme.surfaceContainerLow : Theme.surface
    border.width: current ? 2 : 1
    border.color: current ? Theme.primary : Theme.outlineVariant
    Accessible.role: Accessible.ListItem
    Accessible.name: subject

    HoverHandler { id: hover }
    TapHandler {
        onTapped: card.open(card.emailId)
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        spacing: 12

        Rectangle {
            implicitWidth: 40
            implicitHeight: 40
            radius: 20
            color: Theme.primaryContainer
            Label {
                objectName: "initial"
                anchors.centerIn: parent
                text: card.initial
                textFormat: Text.PlainText
                color: Theme.onPrimaryContainer
                font.pixelSize: 16
                font.weight: Font.DemiBold
            }
        }
        ColumnLayout {
            spacing: 2
            Layout.fillWidth: true
            Label {
                objectName: "subject"
                text: card.subjectMarks !== "" ? card.subjectMarks : card.subject
                textFormat: card.subjectMarks !== "" ? Text.StyledText : Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                font.pixelSize: 15
                Layout.fillWidth: true
            }
            Label {
                objectName: "subtitle"
                text: card.subtitleMarks !== "" ? card.subtitleMarks : card.senderName + " \u00b7 " + card.shortDate
                textFormat: card.subtitleMarks !== "" ? Text.StyledText : Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                font.pixelSize: 12
                color: Theme.onSurfaceVariant
                Layout.fillWidth: true
            }
            Label {
                id: previewLine
                objectName: "preview"
                visible: text !== ""
                text: card.previewMarks !== "" ? card.previewMarks : card.preview
                textFormat: card.previewMarks !== "" ? Text.StyledText : Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                font.pixelSize: 12
                color: Theme.outline
                Layout.fillWidth: true
            }
        }
        Icon {
            objectName: "extractedMark"
            visible: card.extracted
            name: "auto_awesome"
            size: 18
            color: Theme.primary
        }
    }
}
