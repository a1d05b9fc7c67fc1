# Copies a text file with Windows line ends, for the files in the Windows zip.
#   cmake -DINPUT=README.md -DOUTPUT=README.txt -P cmake/crlf.cmake
file(READ "${INPUT}" text)
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE "${OUTPUT}" "${text}")
