#pragma once
// The kinds of key asset files and of the assets they carry. The codes are stored
// in requests and shared by the key files and the asset descriptions.
namespace TW {

struct AssetKinds {
    enum Kind : int {
        Character = 0,
        Scene = 1,
        AssetBag = 2,
        AuthoringScene = 3,
        AuthoringAssetBag = 4,
        ClassFile = 5,
    };
};

} // namespace TW
