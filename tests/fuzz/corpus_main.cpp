// corpus_main.cpp - replays a fuzz target's seed corpus without libFuzzer, for every build
//
// Arguments are files or directories of files; each file is one input. An
// empty corpus is an error, so a lost corpus cannot pass unnoticed.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_target.h"

int main(int argc, char **argv)
{
	LLVMFuzzerInitialize(&argc, &argv);

	std::vector<std::filesystem::path> files;
	for (int i = 1; i < argc; ++i) {
		std::error_code error;
		const std::filesystem::path path(argv[i]);
		if (std::filesystem::is_directory(path, error)) {
			for (const auto &entry : std::filesystem::directory_iterator(path, error))
				if (entry.is_regular_file())
					files.push_back(entry.path());
		} else if (std::filesystem::is_regular_file(path, error)) {
			files.push_back(path);
		} else {
			std::fprintf(stderr, "%s: no such file or directory\n", argv[i]);
			return 1;
		}
	}
	if (files.empty()) {
		std::fprintf(stderr, "no inputs to replay\n");
		return 1;
	}
	std::sort(files.begin(), files.end());

	for (const auto &file : files) {
		std::ifstream stream(file, std::ios::binary);
		const std::vector<char> bytes((std::istreambuf_iterator<char>(stream)),
					      std::istreambuf_iterator<char>());
		if (!stream.eof() && stream.fail()) {
			std::fprintf(stderr, "%s: cannot read\n", file.c_str());
			return 1;
		}
		std::fprintf(stderr, "replaying %s\n", file.c_str());
		LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(bytes.data()),
				       bytes.size());
	}
	std::printf("%zu inputs replayed\n", files.size());
	return 0;
}
