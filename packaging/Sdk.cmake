# The install rules of the shared library and of what a program needs to build against it:
# lib/<multiarch>/           libzolv-access.so.0.2.0, its SONAME link libzolv-access.so.0 and the
#                            link libzolv-access.so that -lzolv-access finds
# include/zolv-access/       zolv_access.h, and the C++ interface below it: library_interface/,
#                            access_library/Factory.h (with the headers of targets/ it includes),
#                            access_library/ReadMany.h, access_library/items/
# lib/<multiarch>/cmake/ZolvAccess/
#                            the CMake package (ZolvAccessConfig.cmake, its version file and
#                            the exported target ZolvAccess::ZolvAccess)
# lib/<multiarch>/pkgconfig/ zolv-access.pc
# lib/python3/dist-packages/zolv_access/
#                            the Python package
# Included by packaging/CMakeLists.txt, which holds the project's install rules; each rule names
# the package its file goes into (its component): the library and its SONAME link go into
# libzolv-access0, the rest above into libzolv-access-dev, the Python package into
# python3-zolv-access.
include(CMakePackageConfigHelpers)

set(ZAL_SDK_INCLUDE_DIR ${CMAKE_INSTALL_INCLUDEDIR}/zolv-access)
set(ZAL_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/ZolvAccess)

# The library and its SONAME link with the library's package, the link for -lzolv-access with the
# development files.
install(TARGETS zolv_access EXPORT ZolvAccessTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        COMPONENT ${ZAL_LIBRARY_PACKAGE} NAMELINK_COMPONENT ${ZAL_DEV_PACKAGE}
    INCLUDES DESTINATION ${ZAL_SDK_INCLUDE_DIR})
zal_strip_comment(${ZAL_LIBRARY_PACKAGE}
    ${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:zolv_access>)

# The headers, each in the folder its include line names.
install(FILES ${PROJECT_SOURCE_DIR}/sdk/include/zolv_access.h DESTINATION ${ZAL_SDK_INCLUDE_DIR}
        COMPONENT ${ZAL_DEV_PACKAGE})
file(GLOB interface_headers CONFIGURE_DEPENDS
     ${PROJECT_SOURCE_DIR}/library_interface/include/library_interface/*.h)
install(FILES ${interface_headers} DESTINATION ${ZAL_SDK_INCLUDE_DIR}/library_interface
        COMPONENT ${ZAL_DEV_PACKAGE})
# The factory, the two headers of targets/ it includes, the items and the read-many call, each
# below the folder its include line names.
set(library ${PROJECT_SOURCE_DIR}/access_library)
install(FILES ${library}/include/access_library/Factory.h
              ${library}/include/access_library/ReadMany.h
        DESTINATION ${ZAL_SDK_INCLUDE_DIR}/access_library COMPONENT ${ZAL_DEV_PACKAGE})
install(FILES ${library}/targets/include/access_library/targets/Clock.h
              ${library}/targets/include/access_library/targets/ResourceEntry.h
        DESTINATION ${ZAL_SDK_INCLUDE_DIR}/access_library/targets COMPONENT ${ZAL_DEV_PACKAGE})
install(FILES ${library}/items/include/access_library/items/Item.h
              ${library}/items/include/access_library/items/ItemCall.h
        DESTINATION ${ZAL_SDK_INCLUDE_DIR}/access_library/items COMPONENT ${ZAL_DEV_PACKAGE})

# The CMake package: the target, the configuration and its version (compatible within one major
# version).
install(EXPORT ZolvAccessTargets NAMESPACE ZolvAccess:: DESTINATION ${ZAL_CMAKE_PACKAGE_DIR}
        COMPONENT ${ZAL_DEV_PACKAGE})
configure_package_config_file(${PROJECT_SOURCE_DIR}/sdk/ZolvAccessConfig.cmake.in
    ${CMAKE_CURRENT_BINARY_DIR}/ZolvAccessConfig.cmake
    INSTALL_DESTINATION ${ZAL_CMAKE_PACKAGE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/ZolvAccessConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/ZolvAccessConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/ZolvAccessConfigVersion.cmake
        DESTINATION ${ZAL_CMAKE_PACKAGE_DIR} COMPONENT ${ZAL_DEV_PACKAGE})

# The pkg-config file, which finds the prefix from its own folder.
set(pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH ZAL_PC_TO_PREFIX /prefix/${pc_dir} /prefix)
string(REGEX REPLACE "/$" "" ZAL_PC_TO_PREFIX "${ZAL_PC_TO_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/sdk/zolv-access.pc.in ${CMAKE_CURRENT_BINARY_DIR}/zolv-access.pc
               @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/zolv-access.pc DESTINATION ${pc_dir}
        COMPONENT ${ZAL_DEV_PACKAGE})

# The Python package zolv_access (pure Python over the C interface): where Debian keeps the
# modules of every Python 3 version.
set(ZAL_PYTHON_DIR lib/python3/dist-packages)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/python/zolv_access DESTINATION ${ZAL_PYTHON_DIR}
        COMPONENT ${ZAL_PYTHON_PACKAGE}
        FILES_MATCHING PATTERN "*.py" PATTERN "__pycache__" EXCLUDE)
