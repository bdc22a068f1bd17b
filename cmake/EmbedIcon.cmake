# Writes OUT, a source file defining app::icon_png() with the bytes of IN.
file(READ "${IN}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE "${OUT}" "#include \"app/icon.h\"\nnamespace app {\nstd::vector<std::uint8_t> icon_png() {\n  static const std::uint8_t data[] = {${bytes}};\n  return {data, data + sizeof data};\n}\n}  // namespace app\n")
