// Indexes of the archiver's part of the message catalogue (lines 128 to 717). Lines 0 to 127
// are the extractor's part (message_ids.h); both parts are one catalogue, "KOZ.MSG".
// Generated together with catalogue_koz.cpp: keep the two in step.
#pragma once

#include "texts/message_ids.h"

enum MessageIdKoz : int {

    // Dialog buttons, compression level names and option states (dialogs and option dialogs).
    MSG_OK = 128,
    MSG_LEVEL_STORE = 129,
    MSG_LEVEL_FASTEST = 130,
    MSG_LEVEL_FAST = 131,
    MSG_LEVEL_NORMAL = 132,
    MSG_LEVEL_GOOD = 133,
    MSG_LEVEL_BEST = 134,
    MSG_ENABLED = 135,
    MSG_DISABLED = 136,
    MSG_NAME = 137,

    // Panel headings and the information window (memory, temporary directory, archive
    // information, settings).

    // Information window lines, option names and hot-key help lines.

    // Disk read errors and the function-key bars of the panels.

    // Adding, moving and updating (the add pipeline), repacking and the archive writer's
    // update errors, delete/lock/volume refusals, repair and recovery-record messages.
    MSG_CREATING_ARCHIVE = 216,
    MSG_UPDATING_ARCHIVE = 217,
    MSG_ADDING = 218,
    MSG_DELETING = 219,
    MSG_KEEPING = 220,
    MSG_CREATING_TEMPORARY_ARCHIVE = 221,
    MSG_REPACKING = 222,
    MSG_ACTIONS_TITLE = 223,
    MSG_MOVE_TITLE = 224,
    MSG_NOT_ALL_COPIED = 225,
    MSG_DELETING_WILL_NOT_HAPPEN = 226,
    MSG_DELETING_TITLE = 227,
    MSG_OVERWRITE_TITLE = 228,
    MSG_OVERWRITE_DIRECTORY_WITH_FILE = 229,
    MSG_DELETE_DIRECTORY_FIRST = 230,
    MSG_COPYING_TITLE = 231,
    MSG_SOURCE_IS_DIRECTORY = 232,
    MSG_SORTING_FILES = 233,
    MSG_ERROR_OPENING_FILE = 234,
    MSG_CANNOT_OPEN_FOR_UPDATE = 235,
    MSG_REPACK_CRC_ERROR = 236,
    MSG_REPACKING_FAILED = 237,

    // Solid and SFX conversion, encryption, comments, copying files between drives, list files
    // and volumes.
    MSG_COPYING = 255,
    MSG_TO = 256,

    // Drive, directory, search, select, viewer, copy and temporary-directory dialogs (also the
    // archive writer's question for another temporary directory).
    MSG_TEMP_FILE_FAILED = 292,
    MSG_TEMP_WRITE_PROTECTED = 293,
    MSG_TEMP_DRIVE_FULL = 294,
    MSG_TO_CREATE_TEMP_FILE = 295,
    MSG_ENTER_TEMP_DIRECTORY = 296,
    MSG_CHOOSE_FAST_DRIVE = 297,
    MSG_SPECIFY_FULL_PATH = 298,
    MSG_DIRECTORY_NOT_EXIST = 299,
    MSG_TEMP_PATH_TOO_LONG = 300,
    MSG_CHOOSE_SHORTER = 301,

    // Option dialogs: add options, volume sizes, v2.0 details, SFX module and language
    // selection, level, dictionary, archive and extract options, archive detection, sorting.
    MSG_NONE = 330,
    MSG_INVALID_VOLUME_SIZE = 331,
    MSG_VOLUME_SIZE_MINIMUM = 332,

    // External programs, the command-line log file, file-copy and call errors.

    // Function-key bars, drive prompts, the progress window, on-line help pages and the
    // viewer's keys.
    MSG_PROGRESS_FILES = 453,
    MSG_PROGRESS_DIRECTORIES = 454,
    MSG_PROGRESS_TIME = 455,
    MSG_PROGRESS_ESTIMATED = 456,
    MSG_PROGRESS_READ = 457,
    MSG_PROGRESS_WRITE = 458,
    MSG_PROGRESS_RATIO = 459,

    // Command-line and start-up errors of the archiver, help file errors, destination and
    // overwrite queries of adding and saving.
    MSG_NUMBER_TOO_LONG = 601,
    MSG_UNALLOWED_CHAR = 602,
    MSG_SWITCH_D_ERROR = 603,
    MSG_DICTIONARY_VALUES = 604,
    MSG_INVALID_LEVEL = 605,
    MSG_LEVEL_VALUES = 606,
    MSG_WILDCARDS_IN_ARCHIVE_NAME = 607,
    MSG_WILDCARD_COMMANDS = 608,
    MSG_ADDED = 609,
    MSG_NO_VALID_ARCHIVE_FORMAT = 610,
    MSG_FILE_NOT_FOUND = 611,
    MSG_CREATE_NEW_ARCHIVE_TITLE = 612,
    MSG_EXISTING_ARCHIVE_OVERWRITE = 613,
    MSG_NO_SPACE_TO_SAVE = 614,
    MSG_NO_SPACE_NEW_ARCHIVE = 615,
    MSG_ENTER_NEW_DESTINATION_PATH = 616,
    MSG_BE_SURE_ENOUGH_SPACE = 617,
    MSG_BYTES_REQUIRED = 618,
    MSG_ENTER_DESTINATION_ESC = 619,
    MSG_FILE_EXISTS_TITLE = 620,
    MSG_OVERWRITE_EXISTING_ARCHIVE = 621,

    // Progress totals, comment entry, recovery record and SFX module errors.

    // The usage text of the archiver's command line (help request, no command).
    MSG_KOZ_USAGE_LINE = 659,
    MSG_KOZ_USAGE_EXAMPLE_1 = 661,
    MSG_KOZ_USAGE_EXAMPLE_2 = 662,
    MSG_KOZ_USAGE_EXAMPLE_3 = 663,
    MSG_KOZ_USAGE_COMMANDS = 665,
    MSG_KOZ_USAGE_COMMANDS_1 = 666,
    MSG_KOZ_USAGE_COMMANDS_2 = 667,
    MSG_KOZ_USAGE_COMMANDS_3 = 668,
    MSG_KOZ_USAGE_COMMANDS_4 = 669,
    MSG_KOZ_USAGE_COMMANDS_5 = 670,
    MSG_KOZ_USAGE_COMMANDS_6 = 671,
    MSG_KOZ_USAGE_COMMANDS_7 = 672,
    MSG_KOZ_USAGE_COMMANDS_8 = 673,
    MSG_KOZ_USAGE_COMMANDS_9 = 674,
    MSG_KOZ_USAGE_SWITCHES = 676,
    MSG_KOZ_USAGE_SWITCHES_1 = 677,
    MSG_KOZ_USAGE_SWITCHES_2 = 678,
    MSG_KOZ_USAGE_SWITCHES_3 = 679,
    MSG_KOZ_USAGE_SWITCHES_4 = 680,
    MSG_KOZ_USAGE_SWITCHES_5 = 681,
    MSG_KOZ_USAGE_SWITCHES_6 = 682,
    MSG_KOZ_USAGE_SWITCHES_7 = 683,
    MSG_KOZ_USAGE_SWITCHES_8 = 684,
    MSG_KOZ_USAGE_SWITCHES_9 = 685,
    MSG_KOZ_USAGE_SWITCHES_10 = 686,
    MSG_KOZ_USAGE_SWITCHES_11 = 687,
    MSG_KOZ_USAGE_SWITCHES_12 = 688,
    MSG_KOZ_USAGE_SWITCHES_13 = 689,
    MSG_KOZ_USAGE_SWITCHES_14 = 690,
    MSG_KOZ_USAGE_SWITCHES_15 = 691,
    MSG_KOZ_USAGE_NOTES_1 = 693,
    MSG_KOZ_USAGE_NOTES_2 = 694,
    MSG_KOZ_USAGE_NOTES_3 = 695,
    MSG_KOZ_USAGE_NOTES_4 = 696,
    MSG_KOZ_USAGE_NOTES_5 = 697,
    MSG_KOZ_USAGE_NOTES_6 = 698,
    MSG_KOZ_USAGE_NOTES_7 = 699,
    MSG_KOZ_USAGE_NOTES_8 = 700,

    // SFX file and archive read and write errors.
    MSG_ERROR_READING_SFX = 702,
    MSG_ERROR_WHILE_READING = 703,
    MSG_ERROR_WRITING_ARCHIVE = 704,

    // Saving the setup, free space of network disks, the archive operations menu.
    MSG_ERROR_SAVING_SETUP = 712,
    MSG_SETUP_TITLE = 713,
    MSG_SETUP_SAVED = 714,

    // The end marker of the archiver's part.
    MSG_END_OF_KOZ_PART = 717,
};

// The usage text of the archiver's command line, printed line by line from first to last.
inline constexpr int MSG_KOZ_USAGE_FIRST = 659;
inline constexpr int MSG_KOZ_USAGE_LAST = 700;
