// module_peek.cpp - finds vantrel::module_state in the module's ELF symbol table
#include "module_peek.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <elf.h>
#include <link.h>

namespace vantrel::test {

namespace {

constexpr const char *STATE_SYMBOL = "_ZN7vantrel12module_stateE";

// The value of a symbol in the file's .symtab, 0 if absent.
ElfW(Addr) symbol_value(const std::vector<char> &file, const char *name)
{
	if (file.size() < sizeof(ElfW(Ehdr)))
		return 0;
	ElfW(Ehdr) header;
	std::memcpy(&header, file.data(), sizeof(header));
	if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_shoff == 0
	    || header.e_shoff + size_t(header.e_shnum) * sizeof(ElfW(Shdr)) > file.size())
		return 0;

	std::vector<ElfW(Shdr)> sections(header.e_shnum);
	std::memcpy(sections.data(), file.data() + header.e_shoff,
		    sections.size() * sizeof(ElfW(Shdr)));
	for (const ElfW(Shdr) & section : sections) {
		if (section.sh_type != SHT_SYMTAB || section.sh_link >= sections.size())
			continue;
		const ElfW(Shdr) &strings = sections[section.sh_link];
		if (section.sh_offset + section.sh_size > file.size()
		    || strings.sh_offset + strings.sh_size > file.size())
			return 0;
		const size_t count = section.sh_size / sizeof(ElfW(Sym));
		for (size_t i = 0; i < count; ++i) {
			ElfW(Sym) symbol;
			std::memcpy(&symbol, file.data() + section.sh_offset + i * sizeof(symbol),
				    sizeof(symbol));
			if (symbol.st_name >= strings.sh_size)
				continue;
			const char *symbol_name = file.data() + strings.sh_offset + symbol.st_name;
			if (std::strncmp(symbol_name, name, strings.sh_size - symbol.st_name) == 0)
				return symbol.st_value;
		}
	}
	return 0;
}

struct Search {
	uintptr_t address;
	ElfW(Addr) bias;
	bool found;
};

int find_object(struct dl_phdr_info *info, size_t, void *data)
{
	auto *search = static_cast<Search *>(data);
	for (int i = 0; i < info->dlpi_phnum; ++i) {
		const ElfW(Phdr) &phdr = info->dlpi_phdr[i];
		const uintptr_t begin = info->dlpi_addr + phdr.p_vaddr;
		if (phdr.p_type == PT_LOAD && search->address >= begin
		    && search->address < begin + phdr.p_memsz) {
			search->bias = info->dlpi_addr;
			search->found = true;
			return 1;
		}
	}
	return 0;
}

} // namespace

const ModuleState *peek_module_state(const void *module_address)
{
	static const ModuleState *state = nullptr;
	if (state)
		return state;

	Dl_info info;
	if (!dladdr(module_address, &info) || !info.dli_fname)
		return nullptr;
	std::ifstream stream(info.dli_fname, std::ios::binary);
	const std::vector<char> file((std::istreambuf_iterator<char>(stream)),
				     std::istreambuf_iterator<char>());
	const ElfW(Addr) value = symbol_value(file, STATE_SYMBOL);
	if (!value)
		return nullptr;

	Search search { reinterpret_cast<uintptr_t>(module_address), 0, false };
	dl_iterate_phdr(find_object, &search);
	if (!search.found)
		return nullptr;
	state = reinterpret_cast<const ModuleState *>(search.bias + value);
	return state;
}

} // namespace vantrel::test
