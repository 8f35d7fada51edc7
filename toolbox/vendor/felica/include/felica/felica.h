// The FeliCa library the toolbox loads as "felica.dll" from its install folder: a stand-in
// for the card SDK's core library, over the system's smart-card reader interface. It needs
// its reader library "rw.dll" (a file beside it) and its "plugins" folder; without either,
// initialisation fails. Every entry point returns non-zero on success.
//
// Commands it sends to the card in the contactless reader (the fake reader's FeliCa card
// answers them): FF CA 00 00 00 gives the 8-byte IDm; 80 A0 00 00 0E area(2) service(2)
// system(2) rc(8) gives the card's MAC and its challenge rr; 80 A2 00 00 08 MAC completes the
// mutual authentication (MACs as scard_fake/felica_auth.h); 80 B0 e0 e1 10 reads and
// 80 D6 e0 e1 10 data writes the 16-byte block of the 2-byte block-list element e0 e1.
//
// make_access_keys: key n = SHA-1("FeliCa access key" || n || system key || area key ||
// service key)[0..8] for n = 1, 2 (the area and service counts are checked: 0 and 1).
#pragma once

#include <cstdint>

extern "C" {

#pragma pack(push, 1)
struct structure_reader_writer_mode_list {
    std::uint32_t port_count;
    char port_names[16][8];  // "COM1".."COM99", NUL-terminated
    std::uint32_t speed_count;
    std::uint32_t speeds[4];
    std::uint8_t list_a[2][8];
    std::uint8_t list_b[2][8];
};
struct structure_polling {
    std::uint16_t system_code;  // 0xFFFF: any system
    std::uint8_t time_slot;
};
struct structure_mutual_authentication_input {
    std::uint8_t area_count;
    std::uint16_t area_codes[4];
    std::uint8_t service_count;
    std::uint16_t service_codes[4];
    std::uint8_t key1[8];
    std::uint8_t key2[8];
};
struct structure_card_information {
    std::uint8_t idm[8];
    std::uint8_t pmm[8];
};
struct structure_identification {
    std::uint8_t idt[8];  // the card's challenge of the completed authentication
};
struct structure_block_input {
    std::uint8_t block_count;  // 1
    std::uint8_t block_list[2];
};
struct structure_block_output {
    std::uint8_t status_flag1;
    std::uint8_t status_flag2;
    std::uint8_t block_count;
    std::uint8_t block_data[16];
};
struct structure_block_write_input {
    std::uint8_t block_count;  // 1
    std::uint8_t block_list[2];
    std::uint8_t block_data[16];
};
struct structure_block_status {
    std::uint8_t status_flag1;
    std::uint8_t status_flag2;
};
#pragma pack(pop)
static_assert(sizeof(structure_reader_writer_mode_list) == 4 + 128 + 4 + 16 + 16 + 16);
static_assert(sizeof(structure_block_output) == 19);

int set_reader_writer_control_library(const char* rw_path);
int initialize_library();
int rw_set_plugins_home_directory(const char* plugins_path);
int set_reader_writer_mode_list(const structure_reader_writer_mode_list* modes);
int open_reader_writer_auto();
int reader_writer_is_open(std::uint8_t* is_open);
// The reader's answer: the card's IDm, its PMm and 8 reserved bytes.
int rw_attention(std::uint8_t idm[8], std::uint8_t pmm[8], std::uint8_t reserved[8]);
int make_access_keys(const std::uint8_t system_key[8], const std::uint8_t area_key[8],
                     std::uint32_t area_count, std::uint32_t service_count,
                     const std::uint8_t service_key[8], std::uint8_t key1[8], std::uint8_t key2[8]);
int polling_and_mutual_authentication(const structure_polling* polling,
                                      const structure_mutual_authentication_input* auth,
                                      structure_card_information* card,
                                      structure_identification* identification);
int polling_and_get_card_information(const structure_polling* polling,
                                     structure_card_information* card);
int read_block(const structure_block_input* input, structure_block_output* output);
int write_block(const structure_block_write_input* input, structure_block_status* output);
int dispose_library();
}
