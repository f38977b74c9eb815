import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Morvell

// All extracted fields of one task, as it was when the sheet opened, and its source e-mail.
Sheet {
    id: sheet

    property MailLists lists
    property TaskListModel tasks
    property string taskKey
    property bool done
    property string description
    property string dueText
    property bool overdue
    property string projectName
    property string assigner
    property string assignee
    property bool hasDueDate
    property bool hasProjectName
    property bool hasAssigner
    property bool hasAssignee

    signal sourceTapped(string emailId)

    function show(card: TaskCard) {
        taskKey = card.taskKey;
        done = card.done;
        description = card.description;
        dueText = card.dueText;
        overdue = card.overdue;
        projectName = card.projectName;
        assigner = card.assigner;
        assignee = card.assignee;
        hasDueDate = card.hasDueDate;
        hasProjectName = card.hasProjectName;
        hasAssigner = card.hasAssigner;
        hasAssignee = card.hasAssignee;
        source.emailId = card.emailId;
        open();
    }

    startFraction: 0.6
    maxFraction: 0.92

    EmailDetails {
        id: source
        lists: sheet.lists
    }

    RowLayout {
        spacing: 12
        Layout.fillWidth: true
        Layout.bottomMargin: 8
        Label {
            objectName: "detailTitle"
            text: sheet.description
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 22
            font.bold: true
            Layout.fillWidth: true
        }
        FilledButton {
            objectName: "detailDone"
            text: sheet.done ? "Reopen" : "Done"
            Layout.alignment: Qt.AlignTop
            onClicked: {
                sheet.tasks.setDone(sheet.taskKey, !sheet.done);
                sheet.close();
            }
        }
    }

    DetailRow { objectName: "rowDue"; label: "Due"; value: sheet.dueText; visible: sheet.hasDueDate }
    OverdueMark {
        objectName: "detailOverdue"
        visible: sheet.overdue
        Layout.leftMargin: 92
    }
    DetailRow { objectName: "rowProject"; label: "Project"; value: sheet.projectName; visible: sheet.hasProjectName }
    DetailRow { objectName: "rowFrom"; label: "From"; value: sheet.assigner; visible: sheet.hasAssigner }
    DetailRow { objectName: "rowAssignee"; label: "Assignee"; value: sheet.assignee; visible: sheet.hasAssignee }

    // A muted label in a fixed column and the value beside it.
    component DetailRow: RowLayout {
        id: detailRow
        property string label
        property string value
        spacing: 12
        Layout.fillWidth: true
        Label {
            text: detailRow.label
            color: Theme.onSurfaceVariant
            Layout.preferredWidth: 80
            Layout.alignment: Qt.AlignTop
        }
        Label {
            text: detailRow.value
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
    }

    SourceEmailTile {
        objectName: "sourceTile"
        visible: source.found
        subject: source.subject
        sender: source.sender
        Layout.fillWidth: true
        Layout.topMargin: 12
        onClicked: sheet.sourceTapped(source.emailId)
    }
}
