package Tests;

import com.tarnwick.Dictionary;
import com.tarnwick.VArray;
import com.tarnwick.Variant;

// The script class of the scene Tests.Admin (tests/natives/native_scenes.py): the
// administration client's thread messages reach it as IAdmin<Name> calls, and it
// keeps what each brought for AdminChecks; the answers of local discovery reach it as
// PeerQueryDiscover calls, for PeerQueryChecks.
public class Admin {
    public static String s_complete;
    public static String s_domains;
    public static int s_completions;
    public static int s_domainLists;
    // The uploads by their numbers from the first one's.
    public static int s_firstUpload;
    public static String[] s_uploads = new String[2];
    public static int s_uploadCount;
    public static String s_discovered;
    int m_node;

    public Admin(int node) { m_node = node; }

    static String entry(int dict, String key) {
        if (!Dictionary.hasKey(dict, key))
            return "-";
        return Variant.toString(Dictionary.getVariant(dict, key, false));
    }

    boolean IAdminComplete(boolean ok) {
        s_completions++;
        s_complete = ok ? "1" : "0";
        return true;
    }

    boolean IAdminHandleDomains(int domains) {
        s_domainLists++;
        String[] keys = Dictionary.getKeys(domains);
        String line = "";
        for (int i = 0; i < keys.length; i++)
            line = String.concat(String.concat(String.concat(line, " "), keys[i]), String.concat("=", entry(domains, keys[i])));
        s_domains = line;
        return true;
    }

    boolean IAdminRecordLog(int result) {
        int n = Integer.valueOf(entry(result, "handle")) - s_firstUpload;
        if (n >= 0 && n < 2 && s_uploads[n] == null) {
            s_uploadCount++;
            boolean oid = Dictionary.hasKey(result, "oid") && Variant.toInt(Dictionary.getVariant(result, "oid", false)) > 0;
            s_uploads[n] = String.concat(String.concat("retval ", entry(result, "retval")), oid ? " oid" : " no oid");
        }
        return true;
    }

    // "domain group ..." of the first answer.
    boolean PeerQueryDiscover(int answer) {
        if (s_discovered != null)
            return true;
        String line = entry(answer, "domain");
        int groups = Variant.toVArray(Dictionary.getVariant(answer, "groups", false));
        for (int i = 0; i < VArray.size(groups); i++)
            line = String.concat(String.concat(line, " "), Variant.toString(VArray.item(groups, i)));
        s_discovered = line;
        return true;
    }
}
