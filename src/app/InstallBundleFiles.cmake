# Runs at `cmake --install`: writes the bundle's desktop entry and bundle.ini for the prefix the
# bundle is installed at. Variables from the install rule: TEMPLATE, VERSION, FEED, PUBLIC_KEY.
set(root "${CMAKE_INSTALL_PREFIX}")
set(exe "${root}/bin/parlorvine-viewer")

# Exec: the path in double quotes with '"', '`', '$' and '\' escaped inside them and '%' doubled,
# then every backslash of the value escaped once more (desktop entry string rules).
string(REPLACE "\\" "\\\\" quoted "${exe}")
string(REPLACE "\"" "\\\"" quoted "${quoted}")
string(REPLACE "`" "\\`" quoted "${quoted}")
string(REPLACE "$" "\\$" quoted "${quoted}")
string(REPLACE "%" "%%" quoted "${quoted}")
string(REPLACE "\\" "\\\\" EXEC "\"${quoted}\"")
string(REPLACE "\\" "\\\\" TRYEXEC "${exe}")
# The icon by its name in the icon theme, which the bundle installs at the usual sizes.
set(ICON "app.parlorvine.viewer")

set(destination "$ENV{DESTDIR}${root}")
configure_file("${TEMPLATE}" "${destination}/share/applications/app.parlorvine.viewer.desktop" @ONLY)
file(WRITE "${destination}/bundle.ini"
  "identifier=app.parlorvine.viewer\nversion=${VERSION}\nfeed=${FEED}\npublicKey=${PUBLIC_KEY}\n")
message(STATUS "Installing: ${destination}/bundle.ini and the desktop entry")
