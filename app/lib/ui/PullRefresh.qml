import QtQuick
import QtQuick.Controls
import Morvell

// Pull-to-refresh over a flickable: pulling the content down past the threshold and letting go
// asks for a refresh; the spinner shows while `refreshing`, which the owner keeps true until the
// call it started has returned.
Item {
    id: pull

    required property Flickable flickable
    property bool refreshing: false
    // How far the content is pulled below its resting place (a list rests at -topMargin).
    readonly property real pulled: Math.max(0, flickable.originY - flickable.topMargin - flickable.contentY)
    readonly property real threshold: 64

    signal refresh()

    function trigger() {
        pull.refresh();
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

    Rectangle {
        anchors.horizontalCenter: parent.horizontalCenter
        y: pull.refreshing ? 12 : Math.min(pull.pulled, pull.threshold) - 28
        width: 36
        height: 36
        radius: 18
        color: Theme.surfaceContainerHigh
        visible: pull.refreshing || pull.pulled > 4
        BusyIndicator {
            objectName: "pullSpinner"
            anchors.fill: parent
            anchors.margins: 4
            running: parent.visible
        }
    }
}
