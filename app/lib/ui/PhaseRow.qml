import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Morvell

// One phase of the progress strip: icon, label, bar, figures and an optional speed pill.
RowLayout {
    id: row

    property string icon
    property string label
    property real value: 0
    property bool indeterminate: false
    property string trailing
    property bool active: false
    property string speed
    // The figures' width when set (to line up with other rows), else their own.
    property real trailingWidth: 0
    readonly property real figuresWidth: Math.ceil(widest.advanceWidth)

    spacing: 8

    Icon {
        name: row.icon
        size: 18
        color: row.active ? Theme.primary : Theme.onSurfaceVariant
    }
    Label {
        text: row.label
        color: row.active ? Theme.onSurface : Theme.onSurfaceVariant
        font.pixelSize: 12
        Layout.preferredWidth: 40
    }
    ProgressBar {
        objectName: "bar"
        from: 0
        to: 1
        value: row.value
        indeterminate: row.indeterminate
        Layout.fillWidth: true
    }
    // The figures keep one width while they count: that of the text with every number as wide
    // as the longest one (the scale, which every count stays under).
    TextMetrics {
        id: widest
        font: figures.font
        text: {
            const runs = row.trailing.match(/\d+/g) ?? [];
            const digits = runs.reduce((longest, run) => Math.max(longest, run.length), 0);
            return row.trailing.replace(/\d+/g, "0".repeat(digits));
        }
    }
    Label {
        id: figures
        objectName: "figures"
        text: row.trailing
        font.pixelSize: 12
        horizontalAlignment: Text.AlignRight
        maximumLineCount: 1
        color: row.active ? Theme.onSurface : Theme.onSurfaceVariant
        Layout.preferredWidth: row.trailingWidth > 0 ? row.trailingWidth : row.figuresWidth
    }
    // The pill's place is kept while there is no speed, so the bar does not shrink when it comes.
    TextMetrics {
        id: widestSpeed
        font.pixelSize: 11
        text: "00.0 s/email"
    }
    Item {
        implicitWidth: Math.ceil(widestSpeed.advanceWidth) + 14 + 3 + 12
        implicitHeight: speedPill.implicitHeight
        Rectangle {
            id: speedPill
            objectName: "speedPill"
            visible: row.speed !== ""
            anchors.right: parent.right
            width: pill.implicitWidth + 12
            height: pill.implicitHeight + 4
            implicitHeight: height
            radius: height / 2
            color: Theme.secondaryContainer
            Row {
                id: pill
                anchors.centerIn: parent
                spacing: 3
                Icon {
                    name: "speed"
                    size: 14
                    color: Theme.onSecondaryContainer
                    anchors.verticalCenter: parent.verticalCenter
                }
                Label {
                    objectName: "speedText"
                    text: row.speed
                    font.pixelSize: 11
                    color: Theme.onSecondaryContainer
                    anchors.verticalCenter: parent.verticalCenter
                }
            }
        }
    }
}
