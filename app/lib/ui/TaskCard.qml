import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Morvell

// One task: check box, description and the chips of its present fields.
Rectangle {
    id: card

    required property int index
    required property string description
    required property bool done
    required property string dueDate
    required property string dueText
    required property bool overdue
    required property int dueUrgency
    required property string taskKey
    required property string projectName
    required property string assigner
    required property string assignee
    required property bool hasDueDate
    required property bool hasProjectName
    required property bool hasAssigner
    required property bool hasAssignee
    required property string emailId
    // The picked due day as "yyyy-MM-dd", or empty.
    required property string dueDay
    // Styled text with a search's matched words in bold; empty when none matched.
    required property string descriptionMarks
    required property string projectNameMarks
    required property string assignerMarks
    property bool current: false
    // One of the tasks picked for a bulk action.
    property bool selected: false

    signal toggle(int row)
    signal open(TaskCard card)
    // A click with Ctrl (`extend` false) or Shift (`extend` true) picks the card among others.
    signal pick(int row, bool extend)
    // The card's menu, at a point of the card.
    signal menuRequested(TaskCard card, real x, real y)
    // The pointer left the card (a ticked card held in place may now move).
    signal pointerLeft()

    implicitHeight: row.implicitHeight + 20
    radius: 12
    color: selected ? Theme.secondaryContainer : hover.hovered ? Theme.surfaceContainerLow : Theme.surface
    border.width: current || overdue ? 2 : 1
    border.color: current ? Theme.primary : overdue ? Theme.error : Theme.outlineVariant
    clip: true
    Accessible.role: Accessible.ListItem
    Accessible.name: description
    Accessible.description: overdue ? "Overdue" : ""
    Accessible.selected: selected

    HoverHandler {
        id: hover
        onHoveredChanged: if (!hovered) card.pointerLeft()
    }
    TapHandler {
        acceptedModifiers: Qt.NoModifier
        onTapped: card.open(card)
    }
    TapHandler {
        acceptedModifiers: Qt.ControlModifier
        onTapped: card.pick(card.index, false)
    }
    TapHandler {
        acceptedModifiers: Qt.ShiftModifier
        onTapped: card.pick(card.index, true)
    }
    TapHandler {
        id: rightTap
        acceptedButtons: Qt.RightButton
        onTapped: card.menuRequested(card, rightTap.point.position.x, rightTap.point.position.y)
    }
    TapHandler {
        id: longPress
        acceptedDevices: PointerDevice.TouchScreen
        onLongPressed: card.menuRequested(card, longPress.point.position.x, longPress.point.position.y)
    }

    RowLayout {
        id: row
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        anchors.leftMargin: 4
        anchors.rightMargin: 12
        spacing: 4

        CheckBox {
            objectName: "doneBox"
            // The box shows the stored value; a click asks the state to flip it.
            checkable: false
            checked: card.done
            focusPolicy: Qt.NoFocus
            Accessible.name: card.done ? "Mark as not done" : "Mark as done"
            Layout.alignment: Qt.AlignTop
            onClicked: card.toggle(card.index)
        }

        ColumnLayout {
            spacing: 6
            Layout.fillWidth: true
            Layout.topMargin: 10

            Label {
                objectName: "description"
                text: card.descriptionMarks !== "" ? card.descriptionMarks : card.description
                textFormat: card.descriptionMarks !== "" ? Text.StyledText : Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 15
                font.strikeout: card.done
                color: card.done ? Theme.onSurfaceVariant : Theme.onSurface
                Layout.fillWidth: true
            }
            Flow {
                objectName: "chips"
                visible: card.hasDueDate || card.hasProjectName || card.hasAssigner
                spacing: 6
                Layout.fillWidth: true
                OverdueMark {
                    objectName: "overdueMark"
                    visible: card.overdue
                }
                InfoChip {
                    objectName: "dueChip"
                    visible: card.hasDueDate
                    icon: "event"
                    label: card.dueText
                    // Red only when it is close or past; a week ahead in amber; later muted.
                    tint: card.dueUrgency === TaskListModel.Overdue || card.dueUrgency === TaskListModel.Soon
                          ? Theme.error
                          : card.dueUrgency === TaskListModel.ThisWeek ? Theme.warning : "transparent"
                }
                InfoChip {
                    objectName: "projectChip"
                    visible: card.hasProjectName
                    icon: "folder_open"
                    label: card.projectName
                    marks: card.projectNameMarks
                }
                InfoChip {
                    objectName: "assignerChip"
                    visible: card.hasAssigner
                    icon: "person_outline"
                    label: card.assigner
                    marks: card.assignerMarks
                }
            }
        }
    }
}
