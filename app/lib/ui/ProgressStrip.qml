import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Morvell

// Fetch and extraction progress, both against one scale.
ColumnLayout {
    id: strip

    property SyncController sync
    property ExtractionQueue extraction
    // What the last run came to, shown for a moment after it ends; empty while one runs.
    property string summary

    spacing: 2

    // Both bars end at one place: the figures and the speed pill keep one width in both rows,
    // whether or not a speed is known yet.
    readonly property real figuresWidth: Math.max(fetchRow.figuresWidth, tasksRow.figuresWidth)

    ProgressFigures {
        id: figures
        sync: strip.sync
        extraction: strip.extraction
    }

    PhaseRow {
        id: fetchRow
        objectName: "fetchRow"
        trailingWidth: strip.figuresWidth
        Layout.fillWidth: true
        Layout.leftMargin: 16
        Layout.rightMargin: 16
        icon: "cloud_download"
        label: "Fetch"
        active: figures.fetching
        indeterminate: figures.fetchIndeterminate
        value: figures.fetchValue
        trailing: figures.fetchText
    }
    PhaseRow {
        id: tasksRow
        objectName: "tasksRow"
        trailingWidth: strip.figuresWidth
        Layout.fillWidth: true
        Layout.leftMargin: 16
        Layout.rightMargin: 16
        Layout.bottomMargin: strip.summary === "" ? 6 : 0
        icon: "check_circle_outline"
        label: "Tasks"
        active: figures.extracting
        indeterminate: figures.tasksIndeterminate
        value: figures.tasksValue
        trailing: figures.tasksText
        speed: figures.speedText
    }

    Label {
        objectName: "runSummary"
        visible: strip.summary !== ""
        text: strip.summary
        textFormat: Text.PlainText
        font.pixelSize: 12
        color: Theme.onSurfaceVariant
        elide: Text.ElideRight
        Layout.fillWidth: true
        Layout.leftMargin: 16
        Layout.rightMargin: 16
        Layout.bottomMargin: 6
    }
}
