// Placeholder so the library always has a translation unit; the kit fills this folder.
