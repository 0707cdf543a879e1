# Message catalogue of the quarn tools: identifier, one tab, text.
QRN30010E	Too many investigation-groups to archive.
QRN30104E	Failed to read the collect definition file.
QRN30105E	The collect definition file has an invalid format.
QRN30106E	Failed to create the work directory.
QRN30107E	Failed to remove the work directory.
QRN30108E	Failed to copy the collected file.
QRN30109E	Failed to create the archive file.
QRN30110E	Failed to compress the archive file.
QRN30112E	The specified investigation-group does not exist.
QRN30113E	No investigation-group is specified.
QRN30198E	Invalid option.
QRN30199E	An internal error occurred during collection.
QRN30229E	Failed to execute the command.
QRN30230I	[SN=%s]Executing. COMMAND=%s,PARAM=%s
QRN30231E	The command ended abnormally.
QRN30232E	The command timed out.
QRN30233I	The command ended normally.
QRN30234E	The order number is invalid.
QRN30235E	The order parameter is invalid.
QRN30236E	The ordered command is not permitted.
QRN30237I	The order was accepted.
QRN30238E	Failed to accept the order.
QRN30239I	The order result was sent.
QRN30240I	Waiting for the order to finish.
QRN30241E	Failed to send the order result.
QRN30242I	Collection started.
QRN30243I	Collection finished.
QRN30244I	Archiving started.
QRN30245I	Archiving finished.
QRN30246E	Collection was interrupted.
QRN30247E	Failed to write the result list.
QRN30248E	Failed to read the result list.
QRN30249E	The result archive was not found.
QRN30250E	The result archive is damaged.
QRN30298E	An error occurred while executing the order.
QRN30299E	An internal error occurred while executing the order.
QRN30303E	Failed to get the host name.
QRN30399E	An internal error occurred.
QRN30011I	Collecting:%s
QRN30012I	Archiving:%s
QRN30013E	tar command exited and indicated error status=%d
QRN30014E	Failed to start the tar command.
QRN30015I	Collecting information. Please wait a while.
QRN30016I	Collection of information completed.
QRN30017I	Collection of information was canceled.
QRN30099E	An internal error occurred during archiving.
QRN30407E	The save area does not exist.
QRN30408E	Failed to create the save area.
QRN30410E	The save area is not a directory.
QRN30413I	Cleaning the save area.
QRN30414I	Cleaning of the save area completed.
QRN30415I	No information file needs to be removed.
QRN30416I	The old information files were removed.
QRN30498E	An error occurred while cleaning the save area.
QRN30499E	An internal error occurred while cleaning the save area.
QRN30501E	Failed to initialize 'message resource'.
QRN30502E	Failed to initialize 'logging'.
QRN30654E	Invalid argument.
QRN30655E	Too many arguments.
QRN30656E	A required argument is missing.
QRN30657E	The specified file does not exist.
QRN30658I	See the manual for the options of the command.
QRN30659E	The specified file cannot be read.
QRN30660I	Processing started.
QRN30661I	Processing completed.
QRN30662I	Processing was canceled.
QRN30663E	Please run quarn by Administrator(root)
QRN30664E	Failed to load the quarn conf file
QRN30665E	Failed to get the machine information.
QRN30666E	Failed to get the system information.
QRN30667E	Another process is collecting something, so please wait a while and retry.
QRN30668I	Waiting for another process to finish.
QRN30669I	Another process finished.
QRN30670I	The save area is available.
QRN30671E	The save area cannot be used.
QRN30672E	Failed to get the size of the save area.
QRN30673E	Failed to get the available size of the file system.
QRN30675I	Checking the available size of the save area.
QRN30676E	Failed to check the save area.
QRN30678E	The save area path is too long.
QRN30683I	The available size of the save area is enough.
QRN30684E	The available size of file system\nholding the save area is under %dM bytes.\nAllocate enough available space.
QRN30685E	Failed to allocate the save area.
QRN30686I	Remove needless information files and retry.
QRN30698E	An error occurred while checking the environment.
QRN30699E	An internal error occurred while checking the environment.
QRN10000I	q:quit b:previous menu t:top menu
QRN10001I	Please select a number.
QRN10002I	Please input y or n.
QRN10003I	Invalid input. Please try again.
QRN10004I	Press the Enter key to continue.
QRN10005I	Exiting.
QRN10006I	Returning to the top menu.
QRN10007W	The size of collected information in save area exceeds the upper limit.\nPlease remove some needless information files saved in save area.
QRN10008W	The available size of the save area is small.
QRN10009W	Some information could not be collected.
QRN10010E	Failed to display the menu.
QRN10011E	Failed to read the input.
QRN10012I	Canceled.
QRN10100E	Failed to load the quarn conf file(%s)
QRN10101E	Some error detected in Environment Definition File.
QRN10102E	%s(Line=%d)
QRN10103E	The save area is not defined.
QRN10104E	The save area cannot be created.
QRN10105E	The size limit is not defined correctly.
QRN10106E	The incident No. is not entered.
QRN10107E	Invalid incident No.
QRN10200I	Main menu
QRN10201I	1: Collect investigation information
QRN10202I	2: Send investigation information
QRN10203I	3: Manage the save area
QRN10204W	No menu item is available.
QRN10300I	Please input the incident code.
QRN10301I	Incident code:
QRN10302I	The incident code was accepted.
QRN10303I	Do you use this incident code? (y/n)
QRN10304I	Please input the incident code again.
QRN10305I	The incident code should have 13 digits. Please try again to input them.
QRN10400I	Do you want to collect Basic information(sysgrab information)?
QRN10401I	Do you want to collect the crash dump?
QRN10402I	Do you want to collect the system log?
QRN10403I	Do you want to collect the application log?
QRN10404I	Do you want to collect additional files?
QRN10405I	Please input the path of the file to collect.
QRN10500I	Collecting basic information.
QRN10501I	Basic information was collected.
QRN10502I	Basic information was not collected.
QRN10600I	Collecting the crash dump.
QRN10601I	The crash dump was collected.
QRN10602I	No crash dump was found.
QRN10700I	Investigation information in the save area:
QRN10701I	No investigation information is saved.
QRN10702I	Please select the information to send.
QRN10703I	Please select the information to remove.
QRN10704I	Do you want to send the selected information? (y/n)
QRN10705I	Do you want to remove the selected information? (y/n)
QRN10706I	The selected information was removed.
QRN10707I	The selected information was not removed.
QRN10708I	Sending the selected information.
QRN10709E	Failed to remove the selected information.
QRN10710E	Failed to list the save area.
QRN10800I	Saved information list
QRN10801I	No.
QRN10802I	Date
QRN10803I	Incident No.
QRN10804I	Size
QRN10805I	Status
QRN10810I	Basic information
QRN10811I	Crash dump
QRN10812I	System log
QRN10813I	Application log
QRN10814I	Additional files
QRN10815I	Configuration information
QRN10816I	Package information
QRN10817I	Hardware information
QRN10818I	Network information
QRN10819I	Disk information
QRN10820I	Memory information
QRN10821I	Process information
QRN10822I	Kernel information
QRN10823I	User information
QRN10824I	Other information
QRN10825I	All information
QRN10826I	Selected information
QRN10900I	Checking the save area.
QRN10901I	Total size of the save area:
QRN10902I	Upper limit of the save area:
QRN10903I	Available size of the file system:
QRN10904E	Failed to get the total size of the save area.
QRN10905E	Failed to get the upper limit of the save area.
QRN10906E	Failed to remove the old information.
QRN10907E	Failed to rename the information file.
QRN10908E	Failed to copy the information file.
QRN10909I	Automatic cleaning of the save area is enabled.
QRN10911I	Automatic cleaning of the save area is disabled.
QRN10912I	The old information was removed automatically.
QRN10913I	No information was removed.
QRN11000I	Sending investigation information.
QRN11001I	Investigation information was sent.
QRN11002I	Sending was canceled.
QRN11003I	Checking the connection to the support centre.
QRN11004I	The connection is available.
QRN11005I	The connection is not available now.
QRN11006I	Retrying to send.
QRN11009I	Preparing the information to send.
QRN11010I	Dividing the information to send.
QRN11011I	Number of files to send:
QRN11012I	Size to send:
QRN11013I	Sending a file.
QRN11014I	A file was sent.
QRN11015I	All files were sent.
QRN11016I	Sending the software configuration.
QRN11017E	Failed to prepare the information to send.
QRN11018E	The information to send is too large.
QRN11100I	Mail sending settings
QRN11101I	Sending by mail.
QRN11102I	The mail was sent.
QRN11103I	Waiting for the mail to be sent.
QRN11104I	Mail sending is not configured.
QRN11105I	Mail sending was canceled.
QRN11200I	Sending history
QRN11201I	No sending history.
QRN11202I	Date of sending
QRN11203I	Result of sending
QRN11204I	Incident No. of sending
QRN11205I	Size of sending
QRN11206W	The sending history could not be read completely.
QRN11207E	Failed to read the sending history.
QRN11300I	Local save settings
QRN11301I	The information is saved on the local host.
QRN11302I	The information is not saved on the local host.
QRN11303I	The information was saved on the local host.
QRN11304E	Failed to save the information on the local host.
QRN11400I	Starting the transmission.
QRN11401I	Transmission completed.
QRN11402I	Connecting to the support centre.
QRN11403I	Connected to the support centre.
QRN11404I	Disconnecting from the support centre.
QRN11405I	Disconnected from the support centre.
QRN11406I	Sending the notification.
QRN11407I	The notification was sent.
QRN11408I	Sending the data.
QRN11409I	The data was sent.
QRN11410I	Waiting for the reply.
QRN11411I	The reply was received.
QRN11412I	The remote messaging agent is operating.
QRN11413I	The remote messaging agent is under maintenance.
QRN11414I	The remote messaging agent is stopped.
QRN11415I	The transmission is busy. Retrying later.
QRN11416I	Checking the information to send.
QRN11417I	The information to send was checked.
QRN11418E	Some error occured in sending.\nPlease check the network environment such mail sever.
QRN11419E	The transmission timed out.
QRN11420I	Sending the event record.
QRN11421I	The event record was sent.
QRN11422I	Refreshing the software configuration.
QRN11423E	Failed to send the event record.
QRN11424E	Failed to refresh the software configuration.
QRN11425W	Some files could not be sent.
QRN11426I	Sending of all information is allowed.
QRN11427I	Sending of all information is not allowed.
QRN11429W	The file to send is larger than the upper limit.
QRN11430W	The file to send is empty.
QRN11600E	Failed to open the file.
QRN11601E	Failed to read the file.
QRN11900E	The software configuration could not be collected.
QRN11901E	The software configuration could not be sent.
QRN11902E	The export directory does not exist.
QRN11903E	Failed to create the temporary directory.
QRN11904E	Failed to start the collector.
QRN11905E	Failed to start the sender.
QRN11906I	The software configuration was collected.
QRN11907I	The software configuration was sent.
QRN11908I	The software configuration has not changed.
QRN12000I	Event record settings
QRN12001I	Event type:
QRN12002I	Event date:
QRN12003I	Event label:
QRN12004I	Host name:
QRN12005I	OS name:
QRN12006I	OS version:
QRN12007I	Message ID:
QRN12008I	Message text:
QRN12009I	Log file:
QRN12010I	The event record was accepted.
QRN12011E	The event message file has an invalid format.
QRN12012E	Failed to read the event message file.
QRN12100L	waiting for sysgrab or savecore exit.(min=%d)
QRN12101L	sysgrab or savecore exited.
QRN12102L	waiting for sysgrab or savecore exit timed out.
QRN10708E	Failed to send the selected information.
QRN11105W	Mail sending is not available now.
QRN10711I	The selected information was sent.
QRN13000I	Sent
QRN13001I	Not sent
