#pragma once
// User-default keys read or written by more than one file, in one place.
// The texts are the stored names: never change one.
namespace SettingsKeys {

// The home folder: chosen and renamed in the sidebar, read by the shell and the flow.
inline constexpr char homeDirectoryPath[] = "QEL_HomeDirectoryPath";
inline constexpr char homeDirectoryBookmark[] = "QEL_HomeDirectoryBookmark";
inline constexpr char customHomeTitle[] = "QEL_CustomHomeTitle";

// The browse position every mode saves (folder session) and the shell restores.
inline constexpr char originalFolderPath[] = "QEL_OriginalFolderPath";
inline constexpr char authorizedDirectory[] = "QEL_AuthorizedDirectory";
inline constexpr char pathRefOfImage[] = "QEL_PathRefOfImage";
inline constexpr char folderBookmarkData[] = "QEL_FolderBookmarkData";
inline constexpr char selectedImageIndex[] = "QEL_SelectedImageIndex";
inline constexpr char professionalModeStyle[] = "QEL_ProfessionalModeStyle";
inline constexpr char imagesPerRow[] = "QEL_ImagesPerRow";

// Folder access asked for once: set by the browse root and the toolbars' folder button.
inline constexpr char hasRequestedPermissions[] = "QEL_HasRequestedPermissions";

// The repertoire toolbar's slots, read by the flow's digit keys and the favourite copy.
inline constexpr char repertoireToolbarItems[] = "QEL_RepertoireToolbarItems";

// The flow's favourite copy: its switch and repertoire slot (channel bar writes, favourite copy reads).
inline constexpr char favCopyEnabled[] = "QEL_FlowFavCopyEnabled";
inline constexpr char favCopyTargetPosition[] = "QEL_FlowFavCopyTargetPosition";

// Feature log switches, one bool per feature: prefix + feature name.
inline constexpr char featureLogPrefix[] = "FeatureLog_";

}  // namespace SettingsKeys
