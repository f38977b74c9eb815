import Morvell

// The root the start sequence loads; the application's look and screens are in MorvellApp.
MorvellApp {}
