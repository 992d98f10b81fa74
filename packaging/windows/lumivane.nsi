; The Windows installer: lumivane.exe with its notices in Program Files, a Start-menu entry, an
; uninstaller listed under "Apps", and .lumivane projects opening in Lumivane.
; Built by scripts/package with: makensis -DVERSION=x.y.z -DSTAGE=<install tree> -DOUTFILE=<exe>

Unicode true
; A 64-bit installer: the program is 64-bit only, and Wine's 64-bit prefix runs no 32-bit stub.
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!include "x64.nsh"
!include "LogicLib.nsh"

!define APP_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Lumivane"
!define PROJECT_CLASS "Lumivane.Project"

Name "Lumivane ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Lumivane"
InstallDirRegKey HKLM "${APP_KEY}" "InstallLocation"
Icon "${STAGE}\lumivane.ico"
UninstallIcon "${STAGE}\lumivane.ico"
VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "Lumivane"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "Lumivane installer"
VIAddVersionKey "LegalCopyright" "The Lumivane developers, MIT licence"

LicenseData "${STAGE}\LICENSE.txt"
Page license
Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Function .onInit
    ${IfNot} ${RunningX64}
        MessageBox MB_OK|MB_ICONSTOP "Lumivane needs 64-bit Windows."
        Abort
    ${EndIf}
    SetRegView 64
FunctionEnd

Function un.onInit
    SetRegView 64
FunctionEnd

Section "Lumivane"
    SetShellVarContext all
    SetOutPath "$INSTDIR"
    File "${STAGE}\lumivane.exe"
    File "${STAGE}\lumivane.ico"
    File "${STAGE}\LICENSE.txt"
    File "${STAGE}\THIRD-PARTY-NOTICES.txt"
    WriteUninstaller "$INSTDIR\uninstall.exe"

    CreateShortcut "$SMPROGRAMS\Lumivane.lnk" "$INSTDIR\lumivane.exe" "" "$INSTDIR\lumivane.ico"

    ; Double-clicking a project opens it in Lumivane.
    WriteRegStr HKLM "Software\Classes\.lumivane" "" "${PROJECT_CLASS}"
    WriteRegStr HKLM "Software\Classes\${PROJECT_CLASS}" "" "Lumivane project"
    WriteRegStr HKLM "Software\Classes\${PROJECT_CLASS}\DefaultIcon" "" "$INSTDIR\lumivane.ico"
    WriteRegStr HKLM "Software\Classes\${PROJECT_CLASS}\shell\open\command" "" '"$INSTDIR\lumivane.exe" "%1"'

    WriteRegStr HKLM "${APP_KEY}" "DisplayName" "Lumivane"
    WriteRegStr HKLM "${APP_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${APP_KEY}" "Publisher" "The Lumivane developers"
    WriteRegStr HKLM "${APP_KEY}" "DisplayIcon" "$INSTDIR\lumivane.ico"
    WriteRegStr HKLM "${APP_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${APP_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKLM "${APP_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKLM "${APP_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${APP_KEY}" "NoRepair" 1

    ; Explorer picks up the new file type without a restart.
    System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'
SectionEnd

Section "Uninstall"
    SetShellVarContext all
    Delete "$SMPROGRAMS\Lumivane.lnk"
    Delete "$INSTDIR\lumivane.exe"
    Delete "$INSTDIR\lumivane.ico"
    Delete "$INSTDIR\LICENSE.txt"
    Delete "$INSTDIR\THIRD-PARTY-NOTICES.txt"
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"

    ; The file type is removed only while it still points at this installation.
    ReadRegStr $0 HKLM "Software\Classes\.lumivane" ""
    ${If} $0 == "${PROJECT_CLASS}"
        DeleteRegKey HKLM "Software\Classes\.lumivane"
    ${EndIf}
    DeleteRegKey HKLM "Software\Classes\${PROJECT_CLASS}"
    DeleteRegKey HKLM "${APP_KEY}"
    System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'
SectionEnd
