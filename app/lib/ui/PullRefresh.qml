import QtQuick
import QtQuick.Controls
import Morvell

// Pull-to-refresh over a flickable: pulling the content down past the threshold and letting go
// asks for a refresh; the spinner stays while the sync it started runs.
Item {
    id: pull

    required property Flickable flickable
    property SyncController sync
    property bool refreshing: false
    // How far the content is pulled below its resting place (a list rests at -topMargin).
    readonly property real pulled: Math.max(0, flickable.originY - flickable.topMargin - flickable.contentY)
    readonly property real threshold: 64

    signal refresh()

    function trigger() {
        const wasBusy = sync.busy;
        pull.refresh();
        // A refresh during a sync does nothing, so there is nothing to wait for.
        refreshing = !wasBusy && sync.busy;
    }

    anchors.top: flickable.top
    anchors.horizontalCenter: flickable.horizontalCenter
    width: 40
    height: 40 + Math.min(pulled, threshold)
    z: 1

    Connections {
        target: pull.flickable
        function onDragEnded() {
            if (pull.pulled >= pull.threshold)
                pull.trigger();
        }
    }
    Connections {
        target: pull.sync
        function onStatusChanged() {
            if (!pull.sync.busy)
                pull.refreshing = false;
        }
    }

    Rectangle {
        anchors.horizontalCenter: parent.horizontalCenter
        y: pull.refreshing ? 12 : Math.min(pull.pulled, pull.threshold) - 28
        width: 36
        height: 36
        radius: 18
        color: Theme.surfaceContainerHigh
        visible: pull.refreshing || pull.pulled > 4
        BusyIndicator {
            anchors.fill: parent
            anchors.margins: 4
            running: parent.visible
        }
    }
}
