import QtQuick
import QtQuick.Layouts
import Morvell

// Fetch and extraction progress, both against one scale.
ColumnLayout {
    id: strip

    property SyncController sync
    property ExtractionQueue extraction

    spacing: 2

    ProgressFigures {
        id: figures
        sync: strip.sync
        extraction: strip.extraction
    }

    PhaseRow {
        objectName: "fetchRow"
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
        objectName: "tasksRow"
        Layout.fillWidth: true
        Layout.leftMargin: 16
        Layout.rightMargin: 16
        Layout.bottomMargin: 6
        icon: "check_circle_outline"
        label: "Tasks"
        active: figures.extracting
        value: figures.tasksValue
        trailing: figures.tasksText
        speed: figures.speedText
    }
}
