import QtQuick
import QtQuick.Controls
import Morvell

// The mailbox's labels; choosing one switches the home screen to it.
Rectangle {
    id: sidebar

    property SyncController sync
    property LabelListModel labels

    // Emitted before the label is selected (the drawer closes itself on it).
    signal labelChosen()

    function choose(labelId: string) {
        labelChosen();
        sync.startSelectLabel(labelId);
    }

    implicitWidth: 240
    color: Theme.surfaceContainerLow

    ListView {
        id: labelList
        objectName: "labelList"
        anchors.fill: parent
        anchors.margins: 8
        clip: true
        model: sidebar.labels
        keyNavigationEnabled: true
        activeFocusOnTab: true
        spacing: 2
        header: Label {
            text: "FOLDERS"
            font.pixelSize: 11
            font.bold: true
            font.letterSpacing: 1.2
            color: Theme.onSurfaceVariant
            leftPadding: 12
            topPadding: 8
            bottomPadding: 8
        }
        delegate: LabelTile {
            id: tile
            required property string labelId
            required property string name
            required property int index
            required property string labelIcon
            required property bool isSelected
            width: ListView.view.width
            text: tile.name
            iconName: tile.labelIcon
            selected: tile.isSelected
            highlighted: ListView.isCurrentItem && ListView.view.activeFocus
            onClicked: () => sidebar.choose(tile.labelId)
        }
        Keys.onSpacePressed: if (currentItem) (currentItem as LabelTile).clicked()
        Keys.onReturnPressed: if (currentItem) (currentItem as LabelTile).clicked()
    }
}
