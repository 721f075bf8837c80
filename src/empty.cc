// Keeps the procedures' library non-empty while its subsystems are being written.
