import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Morvell

// Writes a task by hand or changes one: its description and its due day, picked on a month grid.
// A task's due words stay as the e-mail said them; only the day they stand for changes.
AppDialog {
    id: dialog

    property MailLists lists
    property EmailListModel emails
    // The task being changed; empty while a new one is written.
    property string taskKey
    // The picked day, invalid for none.
    property date dueDay: new Date(NaN)
    // The month the grid shows.
    property int shownYear: new Date().getFullYear()
    property int shownMonth: new Date().getMonth()

    readonly property bool adding: taskKey === ""
    readonly property bool hasDue: !isNaN(dueDay.getTime())
    readonly property bool ready: descriptionField.text.trim() !== ""

    // Opens for the task of `key` with what it holds now ("yyyy-MM-dd" or empty for the day).
    function edit(key: string, description: string, day: string) {
        taskKey = key;
        descriptionField.text = description;
        pickDay(day === "" ? new Date(NaN) : dayOf(day));
        open();
    }

    // Opens for a new task, of the e-mail `emailId` when it is not empty.
    function add(emailId: string) {
        taskKey = "";
        descriptionField.text = "";
        pickDay(new Date(NaN));
        linkBox.checked = emailId !== "";
        emailBox.currentIndex = emailId === "" ? -1 : emailBox.indexOfValue(emailId);
        open();
    }

    function dayOf(text: string): date {
        const parts = text.split("-");
        return new Date(Number(parts[0]), Number(parts[1]) - 1, Number(parts[2]));
    }

    function dayText(day: date): string {
        if (isNaN(day.getTime()))
            return "";
        const two = n => (n < 10 ? "0" : "") + n;
        return day.getFullYear() + "-" + two(day.getMonth() + 1) + "-" + two(day.getDate());
    }

    function pickDay(day: date) {
        dueDay = day;
        const shown = isNaN(day.getTime()) ? new Date() : day;
        shownYear = shown.getFullYear();
        shownMonth = shown.getMonth();
    }

    // Moves the picked day by `days` (from today when none is picked).
    function moveDay(days: int) {
        const from = hasDue ? dueDay : new Date();
        pickDay(new Date(from.getFullYear(), from.getMonth(), from.getDate() + (hasDue ? days : 0)));
    }

    function moveMonth(months: int) {
        const first = new Date(shownYear, shownMonth + months, 1);
        shownYear = first.getFullYear();
        shownMonth = first.getMonth();
    }

    function save() {
        if (!ready)
            return;
        if (adding)
            lists.startAddTask(descriptionField.text, dayText(dueDay),
                               linkBox.checked && emailBox.currentIndex >= 0 ? emailBox.currentValue : "");
        else
            lists.startEditTask(taskKey, descriptionField.text, dayText(dueDay));
        close();
    }

    width: Math.min(420, (Overlay.overlay ? Overlay.overlay.width : 420) - 32)
    title: adding ? "New task" : "Edit task"
    onOpened: descriptionField.forceActiveFocus()

    ColumnLayout {
        width: parent.width
        spacing: 12

        TextField {
            id: descriptionField
            objectName: "taskDescriptionField"
            placeholderText: "What is to be done"
            Accessible.name: "Description"
            selectByMouse: true
            Layout.fillWidth: true
            onAccepted: dialog.save()
        }

        RowLayout {
            Layout.fillWidth: true
            Label {
                objectName: "pickedDue"
                text: dialog.hasDue ? "Due " + dialog.dueDay.toLocaleDateString(Qt.locale(), "ddd, MMM d, yyyy")
                                    : "No due day"
                color: Theme.onSurface
                Layout.fillWidth: true
            }
            Button {
                id: clearDue
                objectName: "clearDue"
                text: "Clear"
                flat: true
                enabled: dialog.hasDue
                onClicked: dialog.pickDay(new Date(NaN))
                FocusRing {
                    shown: clearDue.visualFocus
                }
            }
        }

        // The date picker: the arrows move the day, Page Up and Page Down the month.
        FocusScope {
            id: picker
            objectName: "duePicker"
            activeFocusOnTab: true
            implicitHeight: pickerColumn.implicitHeight
            Layout.fillWidth: true
            Accessible.role: Accessible.Table
            Accessible.name: "Due day"

            Keys.onPressed: event => {
                switch (event.key) {
                case Qt.Key_Left: dialog.moveDay(-1); break;
                case Qt.Key_Right: dialog.moveDay(1); break;
                case Qt.Key_Up: dialog.moveDay(-7); break;
                case Qt.Key_Down: dialog.moveDay(7); break;
                case Qt.Key_PageUp: dialog.moveMonth(-1); break;
                case Qt.Key_PageDown: dialog.moveMonth(1); break;
                case Qt.Key_Delete:
                case Qt.Key_Backspace: dialog.pickDay(new Date(NaN)); break;
                default: return;
                }
                event.accepted = true;
            }

            FocusRing {
                shown: picker.activeFocus
            }

            ColumnLayout {
                id: pickerColumn
                width: parent.width
                spacing: 4
                RowLayout {
                    Layout.fillWidth: true
                    ToolButton {
                        text: "\u2039"
                        focusPolicy: Qt.NoFocus
                        Accessible.name: "Previous month"
                        onClicked: dialog.moveMonth(-1)
                    }
                    Label {
                        objectName: "shownMonth"
                        text: new Date(dialog.shownYear, dialog.shownMonth, 1).toLocaleDateString(Qt.locale(), "MMMM yyyy")
                        horizontalAlignment: Text.AlignHCenter
                        font.weight: Font.DemiBold
                        Layout.fillWidth: true
                    }
                    ToolButton {
                        text: "\u203a"
                        focusPolicy: Qt.NoFocus
                        Accessible.name: "Next month"
                        onClicked: dialog.moveMonth(1)
                    }
                }
                DayOfWeekRow {
                    Layout.fillWidth: true
                }
                MonthGrid {
                    id: grid
                    objectName: "dueGrid"
                    year: dialog.shownYear
                    month: dialog.shownMonth
                    Layout.fillWidth: true
                    onClicked: day => dialog.pickDay(day)
                    // MonthGrid hands its cells their context, which a bound file refuses; the
                    // linter cannot see the dialog from here.
                    // qmllint disable unqualified
                    delegate: Label {
                        id: dayCell
                        required property var model
                        readonly property bool picked: dialog.hasDue && model.year === dialog.dueDay.getFullYear()
                                                       && model.month === dialog.dueDay.getMonth()
                                                       && model.day === dialog.dueDay.getDate()
                        text: model.day
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                        opacity: model.month === grid.month ? 1 : 0.4
                        color: picked ? Theme.onPrimary : model.today ? Theme.primary : Theme.onSurface
                        font.weight: model.today ? Font.Bold : Font.Normal
                        background: Rectangle {
                            radius: height / 2
                            color: dayCell.picked ? Theme.primary : "transparent"
                        }
                    }
                    // qmllint enable unqualified
                }
            }
        }

        CheckBox {
            id: linkBox
            objectName: "linkEmail"
            visible: dialog.adding
            text: "Link to an e-mail"
        }
        ComboBox {
            id: emailBox
            objectName: "linkedEmail"
            visible: dialog.adding && linkBox.checked
            model: dialog.emails
            textRole: "subject"
            valueRole: "emailId"
            Accessible.name: "Linked e-mail"
            Layout.fillWidth: true
        }
        Label {
            objectName: "linkTakesPlace"
            visible: emailBox.visible && emailBox.currentIndex >= 0 && dialog.lists.hasTask(emailBox.currentValue)
            text: "This e-mail's task is replaced by this one."
            color: Theme.onSurfaceVariant
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
    }

    footer: DialogButtonBox {
        background: null
        Button {
            objectName: "cancelTaskEdit"
            text: "Cancel"
            flat: true
            onClicked: dialog.close()
        }
        Button {
            objectName: "saveTaskEdit"
            text: dialog.adding ? "Add" : "Save"
            flat: true
            enabled: dialog.ready
            onClicked: dialog.save()
        }
    }
}
