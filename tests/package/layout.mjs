// Every file the install rules put under the install prefix, relative to it,
// in sorted order: the same for `cmake --install` and for the Debian package.
export const LAYOUT = [
  'bin/tarnivelle',
  'share/applications/Tarnivelle.desktop',
  'share/doc/murvel-desktop/changelog.gz',
  'share/doc/murvel-desktop/copyright',
  'share/icons/hicolor/128x128/apps/tarnivelle.png',
  'share/icons/hicolor/128x128@2/apps/tarnivelle.png',
  'share/icons/hicolor/32x32/apps/tarnivelle.png',
  'share/metainfo/com.tarnivelle.desktop.metainfo.xml',
];
