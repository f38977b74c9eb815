import Morvell

// The root the start sequence loads when the start failed.
StartupError {}
