import Morvell

// The root the start sequence loads while it builds the search index over stored mail.
Opening {}
