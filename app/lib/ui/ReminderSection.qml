pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Morvell

// Due-day reminders: on or off, and the hour of the due day they come at.
ColumnLayout {
    id: section

    property Reminders reminders

    spacing: 8

    Switch {
        id: remindersSwitch
        objectName: "remindersSwitch"
        text: "Remind me of tasks on their due day"
        checked: section.reminders !== null && section.reminders.enabled
        onToggled: section.reminders.startSetEnabled(remindersSwitch.checked)
    }
    RowLayout {
        spacing: 8
        enabled: section.reminders !== null && section.reminders.enabled
        Label {
            text: "At"
        }
        SpinBox {
            id: hourBox
            objectName: "reminderHour"
            from: 0
            to: 23
            value: section.reminders ? section.reminders.hour : 9
            editable: true
            textFromValue: (value, locale) => (value < 10 ? "0" : "") + value + ":00"
            valueFromText: (text, locale) => parseInt(text, 10)
            Accessible.name: "Reminder hour"
            onValueModified: section.reminders.startSetHour(hourBox.value)
        }
    }
}
