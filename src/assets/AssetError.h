#pragma once
// Exception codes of the asset files and stores.
namespace TW::AssetError {
// A read past the bytes a file handle holds (a failed check, area 0).
constexpr int SeekPastEnd = 3;
// A resource storage with nothing to read, an exhausted unpacked copy, a write
// without a file.
constexpr int ResStorageFailed = 4096;
// A key file of an asset that cannot be fetched again (authoring copies, classes)
// could not be opened.
constexpr int FileNotFound = 4102;
// A key asset file whose signature is not the one its kind expects.
constexpr int WrongSignature = 4101;
// A stored index that names no entry of its table, or a file that ends inside its
// envelope: the file is damaged and is fetched again.
constexpr int CorruptFile = 0x1007;
// A file written by a newer runtime.
constexpr int RuntimeVersion = 5122;
// No storage could be opened over a key file.
constexpr int NoStorage = 9218;
// Seeking a stream that cannot seek.
constexpr int SeekNotImplemented = 0x1C01;
// A packed body that does not unpack.
constexpr int UnpackFailed = 0x1C02;
} // namespace TW::AssetError
