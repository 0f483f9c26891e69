// The library's rules live in their own files; this one keeps the library
// from being empty until they arrive.
